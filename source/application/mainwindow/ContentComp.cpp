#include "ContentComp.h"

#include <cstdio>

#include "../BasicDFUProtocolClass.h"
#include "../FirmwareImage.h"
#include "../HelpWindows.h"
#include "BackgroundJpeg.h"
#include "UpdaterWindow.h"

namespace
{
    const char* const eraseFailedText =
        "Error!\n Could not erase the target.\n Make sure it is in bootmode and connected.";
    // When the pedal was found but could not be opened, bootmode is not the matter.
    const char* const eraseDeniedText = "Error!\n Could not erase the target.";
    const char* const accessDeniedLine =
        "\n Access to the pedal was denied: install the flashkeel package or its udev rule, then replug the pedal.";
    const char* const flashFailedText = "Error!\n Could not verify the target application";
    const char* const startFailedText = "Error!\n Could not start the target";
    const char* const noFileText = "Error. No firmware file created!";

    // JUCE buttons answer Return; a focused button is pressed with Space as well.
    class KeyboardButton : public juce::TextButton
    {
    public:
        using juce::TextButton::TextButton;

        bool keyPressed (const juce::KeyPress& key) override
        {
            if (isEnabled() && key.isKeyCode (juce::KeyPress::spaceKey))
            {
                triggerClick();
                return true;
            }

            return juce::TextButton::keyPressed (key);
        }
    };
}

// Before any child exists, so that every window from here on draws with the theme.
ContentComp::DefaultTheme::DefaultTheme (juce::LookAndFeel& t)
    : theme (t)
{
    juce::LookAndFeel::setDefaultLookAndFeel (&theme);
}

// Nothing may draw through the theme once it is gone.
ContentComp::DefaultTheme::~DefaultTheme()
{
    if (&juce::LookAndFeel::getDefaultLookAndFeel() == &theme)
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
}

ContentComp::ContentComp (juce::DocumentWindow*, const juce::String&)
    : sessionEndGuard ([this] { return protocol != nullptr && protocol->isThreadRunning(); },
                       [this]
                       {
                           if (protocol != nullptr)
                               protocol->logLine ("Windows ended the session during the update: the updater is "
                                                  "ended with it, the pedal's update is cut off.");
                       })
{
    protocol = std::make_unique<BasicDFUProtocolClass>();
    protocol->addChangeListener (this);

    firmwareFile = std::make_unique<FirmwareFile>();
    firmwareFileName = firmwareFile->getFullPathName();
    targetName = "at32uc3b0128";

    auto picture = juce::ImageFileFormat::loadFrom (backgroundJpeg, (size_t) backgroundJpegSize);
    if (picture.isValid())
        backgroundImage = std::make_unique<juce::Image> (picture);

    infoLabel = std::make_unique<juce::Label> (juce::String(), juce::String (UpdaterWindow::title) +
                                                                   " features Drop-D tuning and Capo mode.");
    addAndMakeVisible (*infoLabel);

    updateButton = std::make_unique<KeyboardButton> ("update", "click here to update the product");
    addAndMakeVisible (*updateButton);
    updateButton->setExplicitFocusOrder (1);
    updateButton->addListener (this);
    updateButton->setConnectedEdges (juce::Button::ConnectedOnRight);
    updateButton->setColour (juce::TextButton::buttonColourId, juce::Colour (0xffedeef3));
    updateButton->setColour (juce::TextButton::buttonOnColourId, juce::Colour (0xffedeef3));
    updateButton->setEnabled (true);

    helpButton = std::make_unique<KeyboardButton> ("?", "how to put the pedal into its bootloader");
    addAndMakeVisible (*helpButton);
    helpButton->addListener (this);
    helpButton->setConnectedEdges (juce::Button::ConnectedOnLeft);
    helpButton->setColour (juce::TextButton::buttonColourId, juce::Colour (0xffedeef3));
    helpButton->setExplicitFocusOrder (2);

    progressBar = std::make_unique<UpdateProgressBar> (progressValue);
    addAndMakeVisible (*progressBar);
}

ContentComp::~ContentComp() = default;

void ContentComp::paint (juce::Graphics& g)
{
    if (backgroundImage != nullptr)
        g.drawImageAt (*backgroundImage, getWidth() / 2 - backgroundImage->getWidth() / 2,
                       getHeight() / 2 - backgroundImage->getHeight() / 2);
}

void ContentComp::resized()
{
    const int w = getWidth();
    infoLabel->setBounds (10, 5, w - 20, 50);
    progressBar->setBounds (10, 55, w - 20, 20);
    updateButton->setBounds (UpdaterWindow::buttonLeft, UpdaterWindow::buttonTop, UpdaterWindow::buttonWidth,
                             UpdaterWindow::buttonHeight);
    helpButton->setBounds (updateButton->getRight(), UpdaterWindow::buttonTop, UpdaterWindow::helpButtonWidth,
                           UpdaterWindow::buttonHeight);
}

void ContentComp::focusUpdateButton()
{
    // Also asked while the panel is being taken apart (its theme going changes the window's).
    if (updateButton == nullptr || ! isShowing())
        return;

    for (auto* child : getChildren())
        if (child->hasKeyboardFocus (true))
            return;

    updateButton->grabKeyboardFocus();
}

TolvarHelpWindowClass& ContentComp::getHelpWindow()
{
    if (helpWindow == nullptr)
    {
        helpWindow = std::make_unique<TolvarHelpWindowClass>();
        helpWindow->centreWithSize (550, 400);
    }

    return *helpWindow;
}

void ContentComp::buttonClicked (juce::Button* button)
{
    if (button == helpButton.get())
    {
        auto& help = getHelpWindow();
        help.setVisible (true);
        help.toFront (true);
        return;
    }

    if (button != updateButton.get())
        return;

    // A running job may be reading the file, and it would ignore a second start anyway.
    if (protocol->isThreadRunning())
        return;

    if (firmwareFile == nullptr || ! writeFirmwareFile (*firmwareFile))
    {
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, juce::String(), noFileText,
                                                "ok");
        return;
    }

    // The folder is made at the first write, and made anew when the old one went.
    firmwareFileName = firmwareFile->getFullPathName();
    runFailed = false;
    // The engine reads the file through the folder it was written to, not by its name.
    protocol->startUpdate (firmwareFile->getEnginePath(), targetName);
    sessionEndGuard.hold (*this);
}

void ContentComp::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (protocol != nullptr && source == static_cast<juce::ChangeBroadcaster*> (protocol.get()))
    {
        // Messages merge, so every one of them may carry a failure.
        const auto failedStep = protocol->takeFailedStep();

        // The box opens over the bar as the run left it: full when the erase had succeeded, even
        // if that progress message merged into this one.
        if (failedStep != BasicDFUProtocolClass::noFailure && ! runFailed)
            setProgress (protocol->getProgress());

        if (failedStep != BasicDFUProtocolClass::noFailure)
        {
            showFailureBox (failureText (failedStep, protocol->eraseAccessDenied(), protocol->getFailureReason(),
                                         protocol->getLogFile()));
        }
        else if (! runFailed)
        {
            // After a failure the bar stays where the box left it until the next run.
            setProgress (protocol->getProgress());
        }
    }

    repaint();
}

juce::String ContentComp::failureText (int failedStep, bool accessDenied, const juce::String& reason,
                                       const juce::File& logFile)
{
    juce::String text;

    switch (failedStep)
    {
        case BasicDFUProtocolClass::eraseFailed:
            text = accessDenied ? juce::String (eraseDeniedText) + accessDeniedLine : juce::String (eraseFailedText);
            break;
        case BasicDFUProtocolClass::flashFailed:
            text = flashFailedText;
            break;
        case BasicDFUProtocolClass::startFailed:
            text = startFailedText;
            break;
        default:
            return {};
    }

    // Below the step's own words: what the engine said, and where the whole story is.
    if (reason.isNotEmpty() || logFile != juce::File())
        text << "\n";
    if (reason.isNotEmpty())
        text << "\n " << reason;
    if (logFile != juce::File())
        text << "\n Log: " << logFile.getFullPathName();

    return text;
}

int ContentComp::finishUnattended (const juce::String& why)
{
    if (protocol->isThreadRunning())
    {
        protocol->logLine (why + ": the update goes on to its end.");
        std::fprintf (stderr, "%s: the update goes on to its end.\n", why.toRawUTF8());
        std::fflush (stderr);
        protocol->waitForThreadToExit (-1);
    }

    // The job has ended and reads the file no more.
    firmwareFile.reset();
    return protocol->getResult() != BasicDFUProtocolClass::noFailure ? 1 : 0;
}

void ContentComp::setProgress (double value)
{
    progressValue = value;
    progressBar->valueChanged();
}

void ContentComp::showFailureBox (const juce::String& message)
{
    runFailed = true;
    juce::Component::SafePointer<ContentComp> panel (this);

    juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, juce::String(), message, "ok",
                                            nullptr,
                                            juce::ModalCallbackFunction::create (
                                                [panel] (int)
                                                {
                                                    if (auto* p = panel.getComponent())
                                                        p->setProgress (0.0);
                                                }));
}
