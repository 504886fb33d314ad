#include "Application.h"

#include <cstdio>

#include "BasicDFUProtocolClass.h"
#include "DisplayLoss.h"
#include "DriverQuery.h"
#include "FirmwareImage.h"
#include "HelpWindows.h"
#include "InstanceLock.h"
#include "QuitSignals.h"
#include "WineRepaint.h"
#include "mainwindow/ContentComp.h"
#include "mainwindow/MainWindow.h"
#include "mainwindow/UpdaterWindow.h"

// A modal loop would run the whole updater inside whatever callback opened it, job messages,
// display loss and quit requests included; its boxes are asynchronous, and the build keeps it so.
#if JUCE_MODAL_LOOPS_PERMITTED
#error "The updater is built without JUCE_MODAL_LOOPS_PERMITTED: open boxes asynchronously"
#endif

Application::Application (bool runsAsProgram_)
    : runsAsProgram (runsAsProgram_)
{
}

Application::~Application() = default;

void Application::initialise (const juce::String& commandLine)
{
    if (runsAsProgram)
    {
        QuitSignals::install ([this] { closeWindow(); });

        // One updater per user: a second one would take the first one's firmware folder for a
        // leftover, or program the pedal in the middle of its update.
        instanceLock = std::make_unique<InstanceLock>();

        if (instanceLock->isHeldElsewhere())
        {
            refuseToRun();
            return;
        }

        // A folder that a running updater holds is locked and passed by.
        FirmwareFile::removeLeftovers (firmwareTemporaryDirectory());
    }

    WineRepaint::start();

    const auto infoWinDriver = DriverQuery::installedDriverName();

    // Only the one driver release we know works is accepted, letter for letter.
    juce::DocumentWindow* window = nullptr;

    if (infoWinDriver == juce::String (DriverQuery::referenceWinDriverName))
    {
        mainWindow = std::make_unique<MainWindow> (commandLine);
        window = mainWindow.get();
    }
    else
    {
        winDriverHelpWindow = std::make_unique<WinDriverHelpWindowClass>();
        window = winDriverHelpWindow.get();
    }

    // The driver notice takes the updater's place and size.
    window->centreWithSize (UpdaterWindow::width, UpdaterWindow::height);
    window->setVisible (true);
    window->setResizeLimits (UpdaterWindow::width, UpdaterWindow::height, UpdaterWindow::width, UpdaterWindow::height);

    if (mainWindow != nullptr)
        mainWindow->getContentComp()->focusUpdateButton();

    if (runsAsProgram)
        DisplayLoss::install ([this] { return finishWithoutDisplay(); });
}

int Application::finishWithoutDisplay()
{
    std::fprintf (stderr, "The display was lost.\n");

    if (mainWindow == nullptr)
        return 0;

    auto* panel = mainWindow->getContentComp();

    if (auto* protocol = panel->getProtocol())
        protocol->logLine ("The display was lost.");

    return panel->finishUnattended ("The display was lost");
}

void Application::shutdown()
{
    winDriverHelpWindow.reset();

    // An update may still be under way when the window closed; its result is the process's.
    if (mainWindow != nullptr)
        setApplicationReturnValue (mainWindow->getContentComp()->finishUnattended ("The updater is closing"));

    mainWindow.reset();

    if (runsAsProgram)
        QuitSignals::remove();

    WineRepaint::stop();
}

void Application::refuseToRun()
{
    WineRepaint::start();
    std::fprintf (stderr, "%s\n", InstanceLock::refusedText);
    std::fflush (stderr);
    juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, juce::String(),
                                            InstanceLock::refusedText, "ok", nullptr,
                                            juce::ModalCallbackFunction::create ([] (int) { quit(); }));
}

void Application::closeWindow()
{
    if (mainWindow != nullptr)
        mainWindow->closeButtonPressed();
    else if (winDriverHelpWindow != nullptr)
        winDriverHelpWindow->closeButtonPressed();
    else
        systemRequestedQuit();
}

const juce::String Application::getApplicationName()
{
    return "Flashkeel by Zembrodyne";
}

const juce::String Application::getApplicationVersion()
{
    return "1.0";
}

// The framework's lock cannot be relied on (see InstanceLock.h); ours refuses a second updater.
bool Application::moreThanOneInstanceAllowed()
{
    return true;
}

void Application::anotherInstanceStarted (const juce::String&) {}
