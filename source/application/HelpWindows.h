// Small document windows with fixed help texts: the pedal's update procedure, and the
// notice shown instead of the updater when the USB driver is missing.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <memory>

extern const char* const firmwareUpdateHelpText;
extern const char* const winDriverHelpText;

// A help window: closing it only hides it.
class HelpWindowbaseClass : public juce::DocumentWindow
{
public:
    // Off the desktop it can only be painted into an image (the theme gallery).
    explicit HelpWindowbaseClass (bool addToDesktop = true);
    ~HelpWindowbaseClass() override;

    void closeButtonPressed() override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HelpWindowbaseClass)
};

class TolvarHelpWindowContentComp : public juce::Component
{
public:
    TolvarHelpWindowContentComp();
    ~TolvarHelpWindowContentComp() override;

    void resized() override;

    juce::TextEditor& getTextEditor() noexcept { return *textEditor; }

private:
    juce::TooltipWindow tooltipWindow{ nullptr, 700 };
    std::unique_ptr<juce::TextEditor> textEditor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TolvarHelpWindowContentComp)
};

// How to put the pedal into its bootloader for an update.
class TolvarHelpWindowClass : public HelpWindowbaseClass
{
public:
    TolvarHelpWindowClass();
    ~TolvarHelpWindowClass() override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TolvarHelpWindowClass)
};

class WinDriverHelpWindowContentComp : public juce::Component
{
public:
    WinDriverHelpWindowContentComp();
    ~WinDriverHelpWindowContentComp() override;

    void resized() override;
    void lookAndFeelChanged() override;

    juce::TextEditor& getTextEditor() noexcept { return *textEditor; }
    juce::Label& getLabel() noexcept { return *label; }

private:
    juce::TooltipWindow tooltipWindow{ nullptr, 700 };
    std::unique_ptr<juce::TextEditor> textEditor;
    std::unique_ptr<juce::Label> label;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WinDriverHelpWindowContentComp)
};

// Shown instead of the updater when the USB driver is missing or of another release;
// it is then the application's only window, so closing it quits. No panel has installed the
// theme yet, so it draws with the framework's classic light look, dark text on light grey.
class WinDriverHelpWindowClass : public HelpWindowbaseClass
{
public:
    explicit WinDriverHelpWindowClass (bool addToDesktop = true);
    ~WinDriverHelpWindowClass() override;

    void closeButtonPressed() override;

private:
    juce::LookAndFeel_V2 classicLook;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WinDriverHelpWindowClass)
};
