// The application object: refuses a second instance, checks the USB driver and opens either
// the updater or the driver notice.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <memory>

class InstanceLock;
class MainWindow;
class WinDriverHelpWindowClass;

class Application : public juce::JUCEApplication
{
public:
    // As the program itself (not driven in-process by tests), it also refuses to run beside
    // another updater of the same user (it says so in a box instead of opening its window),
    // clears what a killed session of ours left behind, and ends on SIGTERM and SIGHUP as if
    // its window was closed.
    explicit Application (bool runsAsProgram = false);
    ~Application() override;

    void initialise (const juce::String& commandLine) override;
    void shutdown() override;

    const juce::String getApplicationName() override;
    const juce::String getApplicationVersion() override;
    bool moreThanOneInstanceAllowed() override;
    void anotherInstanceStarted (const juce::String& commandLine) override;

    // Exactly one of these is set between initialise and shutdown.
    MainWindow* getMainWindow() const noexcept { return mainWindow.get(); }
    WinDriverHelpWindowClass* getWinDriverHelpWindow() const noexcept { return winDriverHelpWindow.get(); }

private:
    std::unique_ptr<MainWindow> mainWindow;
    std::unique_ptr<WinDriverHelpWindowClass> winDriverHelpWindow;
    const bool runsAsProgram;
    std::unique_ptr<InstanceLock> instanceLock;  // held until the process ends

    // What the close button does, for whichever window is open.
    void closeWindow();
    // Tells that another updater runs; quits once the box is dismissed.
    void refuseToRun();

    // The display is gone: lets an update under way end, and returns the exit code.
    int finishWithoutDisplay();

    JUCE_DECLARE_NON_COPYABLE (Application)
};
