#include "MainWindow.h"

#include "../BasicDFUProtocolClass.h"
#include "ContentComp.h"
#include "UpdaterWindow.h"

// The desktop entry's picture, rendered at 64 x 64 when the program is built.
extern const unsigned char iconPng[];
extern const int iconPngSize;

MainWindow::MainWindow (const juce::String& commandLine)
    : juce::DocumentWindow (juce::String(), juce::Colour (0xffeff2f3), juce::DocumentWindow::closeButton, true)
{
    contentComp = new ContentComp (this, commandLine);
    setResizable (true, false);
    setContentOwned (contentComp, false);
    setTitleBarHeight (UpdaterWindow::titleBarHeight);
    setName (UpdaterWindow::title);
    // The window itself takes no keys: the focus it gets goes on to its first control.
    setWantsKeyboardFocus (false);
    setVisible (true);
}

void MainWindow::paint (juce::Graphics& g)
{
    juce::DocumentWindow::paint (g);

    // Docks and task switchers read the icon whenever it changes, so decoding it and handing it
    // to the window system need not hold up the first paint. On the peer only: the title bar we
    // draw shows no icon.
    if (iconRequested)
        return;

    iconRequested = true;
    juce::MessageManager::callAsync (
        [window = juce::Component::SafePointer<MainWindow> (this)]
        {
            if (window == nullptr)
                return;

            if (auto* peer = window->getPeer())
                if (const auto icon = makeIcon(); icon.isValid())
                    peer->setIcon (icon);
        });
}

juce::Image MainWindow::makeIcon()
{
    return juce::PNGImageFormat::loadFrom (iconPng, (size_t) iconPngSize);
}

MainWindow::~MainWindow()
{
    // Forgotten first: what the panel does as it goes may call back into the window.
    contentComp = nullptr;
    clearContentComponent();  // deletes the panel before the window goes
}

void MainWindow::activeWindowStatusChanged()
{
    juce::DocumentWindow::activeWindowStatusChanged();

    if (isActiveWindow() && contentComp != nullptr)
        contentComp->focusUpdateButton();
}

void MainWindow::closeButtonPressed()
{
    if (contentComp != nullptr)
    {
        if (auto* protocol = contentComp->getProtocol())
        {
            if (protocol->isThreadRunning())
                protocol->logLine ("The window was closed during the update.");

            protocol->signalThreadShouldExit();
            protocol->waitForThreadToExit (5000);
        }
    }

    if (auto* app = juce::JUCEApplication::getInstance())
        app->systemRequestedQuit();
}
