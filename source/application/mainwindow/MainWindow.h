// The updater's only window: fixed size, close button only, holding the update panel.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class ContentComp;

class MainWindow : public juce::DocumentWindow
{
public:
    explicit MainWindow (const juce::String& commandLine);
    ~MainWindow() override;

    // Stops a running update as far as it can (blocking up to 5 s), then quits.
    void closeButtonPressed() override;

    // The window's first control has the keyboard whenever the window is active.
    void activeWindowStatusChanged() override;

    ContentComp* getContentComp() const noexcept { return contentComp; }

    // The icon the desktop shows for the window (the desktop entry's picture), 64 x 64.
    static juce::Image makeIcon();

    // Draws the title bar; after the first paint, gives the window its icon.
    void paint (juce::Graphics&) override;

private:
    ContentComp* contentComp = nullptr;  // owned by the window as its content
    bool iconRequested = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainWindow)
};
