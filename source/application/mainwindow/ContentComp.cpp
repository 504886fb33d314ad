#include "ContentComp.h"

#include "../BasicDFUProtocolClass.h"
#include "../FirmwareImage.h"
#include "../HelpWindows.h"
#include "BackgroundJpeg.h"
#include "UpdaterWindow.h"

namespace
{
    const char* const eraseFailedText =
        "Error!\n Could not erase the target.\n Make sure it is in bootmode and connected.";
    const char* const accessDeniedLine =
        "\n Access to the pedal was denied: install the flashkeel package or its udev rule, then replug the pedal.";
    const char* const flashFailedText = "Error!\n Could not verify the target application";
    const char* const startFailedText = "Error!\n Could not start the target";
    const char* const noFileText = "Error. No firmware file created!";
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
    : sessionEndGuard ([this] { return protocol != nullptr && protocol->isThreadRunning(); })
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

    updateButton = std::make_unique<juce::TextButton> ("update", "click here to update the product");
    addAndMakeVisible (*updateButton);
    updateButton->addListener (this);
    updateButton->setConnectedEdges (juce::Button::ConnectedOnRight);
    updateButton->setColour (juce::TextButton::buttonColourId, juce::Colour (0xffedeef3));
    updateButton->setColour (juce::TextButton::buttonOnColourId, juce::Colour (0xffedeef3));
    updateButton->setEnabled (true);

    progressBar = std::make_unique<juce::ProgressBar> (progressValue);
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
    if (button != updateButton.get())
        return;

    // A running job may be reading the file, and it would ignore a second start anyway.
    if (protocol->isThreadRunning())
        return;

    if (! writeFirmwareFile (*firmwareFile))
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
            progressValue = protocol->getProgress();

        switch (failedStep)
        {
            case BasicDFUProtocolClass::eraseFailed:
                showFailureBox (juce::String (eraseFailedText) +
                                (protocol->eraseAccessDenied() ? accessDeniedLine : ""));
                break;
            case BasicDFUProtocolClass::flashFailed:
                showFailureBox (flashFailedText);
                break;
            case BasicDFUProtocolClass::startFailed:
                showFailureBox (startFailedText);
                break;
            case BasicDFUProtocolClass::noFailure:
            default:
                // After a failure the bar stays where the box left it until the next run.
                if (! runFailed)
                    progressValue = protocol->getProgress();
                break;
        }
    }

    repaint();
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
                                                    {
                                                        p->progressValue = 0.0;
                                                        p->repaint();
                                                    }
                                                }));
}
