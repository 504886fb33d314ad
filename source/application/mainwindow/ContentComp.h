// The update panel: background picture, a line about the release, a progress bar and the
// "update" button that writes the carried firmware to a file and starts the update job.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <memory>

#include "../SessionEndGuard.h"
#include "HoverTooltips.h"
#include "TemplateLookAndFeel.h"
#include "UpdateProgressBar.h"

class BasicDFUProtocolClass;
class FirmwareFile;
class TolvarHelpWindowClass;

class ContentComp : public juce::Component, public juce::Button::Listener, public juce::ChangeListener
{
public:
    // Neither argument is used; the window owns the panel.
    ContentComp (juce::DocumentWindow* ownerWindow, const juce::String& commandLine);
    ~ContentComp() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    void buttonClicked (juce::Button*) override;
    void buttonStateChanged (juce::Button*) override {}

    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    BasicDFUProtocolClass* getProtocol() const noexcept { return protocol.get(); }
    // The procedure window, hidden until shown; made at the first call (laying out its text
    // is most of what the panel would otherwise cost at start-up).
    TolvarHelpWindowClass& getHelpWindow();
    juce::TextButton& getUpdateButton() const noexcept { return *updateButton; }
    juce::TextButton& getHelpButton() const noexcept { return *helpButton; }
    UpdateProgressBar& getProgressBar() const noexcept { return *progressBar; }
    juce::Label& getInfoLabel() const noexcept { return *infoLabel; }
    const juce::Image* getBackgroundImage() const noexcept { return backgroundImage.get(); }
    const juce::String& getFirmwareFileName() const noexcept { return firmwareFileName; }

    // The value the progress bar shows, 0.0 to 1.0.
    double getProgressValue() const noexcept { return progressValue; }

    // Gives the "update" button the keyboard focus unless a control of the panel has it.
    void focusUpdateButton();

    // For when nobody is left to see the panel (the window closed, the display gone): waits
    // for a run under way to end, however long it takes (it tells its result on stderr and in
    // its log), then removes the firmware file. Returns the exit code for the process: 1 when
    // the last run failed, else 0.
    int finishUnattended (const juce::String& why);

    // The text of the failure box for this step, with the engine's reason and the log's place.
    static juce::String failureText (int failedStep, bool accessDenied, const juce::String& reason,
                                     const juce::File& logFile);

private:
    // Shows a warning box; once the user dismisses it the bar drops back to 0.
    void showFailureBox (const juce::String& message);

    // The bar repaints only when told that its value changed.
    void setProgress (double value);

    // Declared in the order they may go: members are destroyed last to first, so the job ends
    // (and stops reading the firmware file) before anything else goes, the controls go before
    // the theme they draw with, and the theme stops being the default before it goes.
    TemplateLookAndFeel lookAndFeel;
    struct DefaultTheme
    {
        explicit DefaultTheme (juce::LookAndFeel& theme);
        ~DefaultTheme();
        juce::LookAndFeel& theme;
    } defaultTheme{ lookAndFeel };

    std::unique_ptr<FirmwareFile> firmwareFile;
    juce::String firmwareFileName;
    juce::String targetName;
    std::unique_ptr<juce::Image> backgroundImage;
    double progressValue = 0.0;  // the bar holds a reference to it
    // The current run has failed: later messages of that run leave the bar alone.
    bool runFailed = false;

    // Holds off a logoff or shutdown while the job runs.
    SessionEndGuard sessionEndGuard;

    std::unique_ptr<TolvarHelpWindowClass> helpWindow;
    std::unique_ptr<juce::Label> infoLabel;
    std::unique_ptr<juce::TextButton> updateButton;
    std::unique_ptr<juce::TextButton> helpButton;
    std::unique_ptr<UpdateProgressBar> progressBar;
    HoverTooltips tooltips{ *this, 700, 5000 };

    std::unique_ptr<BasicDFUProtocolClass> protocol;  // destroying it waits for a running job

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ContentComp)
};
