// The application object: refuses a second instance, checks the USB driver and opens either
// the updater or the driver notice.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <memory>

class MainWindow;
class WinDriverHelpWindowClass;

class Application : public juce::JUCEApplication
{
public:
    Application();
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

    JUCE_DECLARE_NON_COPYABLE (Application)
};
