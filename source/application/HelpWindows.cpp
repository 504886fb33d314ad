/*
 * Builds two read-only help windows from fixed texts, one explaining how to update the pedal and
 * one reporting the USB driver that was found. Each window creates its content component and hands
 * it over to be owned, and the content's constructor fills a text editor that resized() later fits
 * to the window. The driver notice also asks DriverQuery for the installed name and shows it in a
 * label above the text. It draws with a look it owns itself, so the order of steps in its
 * constructor and destructor matters.
 */
#include "HelpWindows.h"
#include "DriverQuery.h"

// Read as UTF-8 by makeHelpText. The editor wraps long lines, so a step needs no line break inside
// it.
const char* const firmwareUpdateHelpText =
    "Firmware Update Procedure. \n"
    "The procedure requires a computer, a 9V/50mA DC power supply and an A to mini-B USB cable. \n"
    "\n"
    "Do the following steps before you press the update button: \n"
    " 1. Remove all other USB devices from the computer.\n"
    " 2. Remove the battery from the Vornic pedal. \n"
    " 3. Unplug all cables from the pedal. \n"
    " 4. Insert a DC plug with 9V/50mA power supply. \n"
    " 5. Insert a jack plug into the guitar input.\n"
    " 6. Plug the USB cable into the computer.\n"
    " 7. Press and hold the 'Display' button while plugging the USB cable into the Vornic pedal: it starts in its "
    "bootloader, ready to receive a new firmware.\n"
    "\n"
    "Then: \n"
    " 8. Press the update button in the firmware update application.\n"
    " 9. Wait for the progress bar to reach 100%: the new firmware is then programmed, checked and started, and the "
    "pedal restarts by itself. Do not unplug the pedal before. \n"
    "\n"
    "If a step fails, a message says which, why, and where the update's log is; the pedal stays in its bootloader "
    "and the update can be run again. \n";

// The required release is spelled out here as plain text; a change to
// DriverQuery::referenceWinDriverName does not reach it.
const char* const winDriverHelpText =
    "The Windows driver for Vornic's USB connection has not been installed correctly, \n"
    "and the Vornic software cannot be updated yet. \n"
    " \n"
    "The required name of the driver is: \n"
    "libusb-win32 - Kernel Driver 03/17/2011 1.2.3.0 \n"
    " \n"
    "Trouble shooting: \n"
    " - Please make sure that you have administrative rights when you install the driver. \n";

namespace
{
    const juce::Colour helpWindowBackground{ 0xffeff2f3 };

    std::unique_ptr<juce::TextEditor> makeHelpText (juce::Component& parent, const char* text)
    {
        // A password character of 0 shows the text as it is.
        auto editor = std::make_unique<juce::TextEditor> (juce::String(), (juce::juce_wchar) 0);
        // This makes the editor a child but not owned by the parent: the caller has to keep the
        // returned pointer for as long as the text is to be shown.
        parent.addAndMakeVisible (*editor);
        editor->setMultiLine (true, true);
        editor->setReadOnly (true);
        editor->setText (juce::String::fromUTF8 (text), false);
        return editor;
    }
}

//==============================================================================
HelpWindowbaseClass::HelpWindowbaseClass (bool addToDesktop)
    : juce::DocumentWindow ("Help", helpWindowBackground, juce::DocumentWindow::allButtons, addToDesktop)
{
}

HelpWindowbaseClass::~HelpWindowbaseClass() = default;

void HelpWindowbaseClass::closeButtonPressed()
{
    // The window and its content survive, so its owner can show it again and still has to delete
    // it.
    setVisible (false);
}

//==============================================================================
TolvarHelpWindowContentComp::TolvarHelpWindowContentComp()
{
    textEditor = makeHelpText (*this, firmwareUpdateHelpText);
}

TolvarHelpWindowContentComp::~TolvarHelpWindowContentComp()
{
    // Detaches the editor without deleting it; the unique_ptr member does that afterwards.
    removeAllChildren();
}

void TolvarHelpWindowContentComp::resized()
{
    textEditor->setBounds (0, 0, getWidth(), getHeight());
}

TolvarHelpWindowClass::TolvarHelpWindowClass()
{
    auto* content = new TolvarHelpWindowContentComp();
    setResizable (true, false);
    // The window deletes the content. With false it keeps its own size and fits the content to it,
    // rather than the reverse.
    setContentOwned (content, false);
    // The title bar shows the component's name, so this replaces the base class's "Help".
    setName ("Firmware Update Help");
}

TolvarHelpWindowClass::~TolvarHelpWindowClass() = default;

//==============================================================================
WinDriverHelpWindowContentComp::WinDriverHelpWindowContentComp()
{
    textEditor = makeHelpText (*this, winDriverHelpText);

    // Asked once, at construction: a driver installed while the window is open does not change the
    // label. An empty name leaves nothing after the colon.
    const auto infoWinDriver = DriverQuery::installedDriverName();
    label = std::make_unique<juce::Label> (juce::String(), "Detected driver: " + infoWinDriver);
    // A long name wraps onto more lines (resized), never squeezed or cut.
    label->setMinimumHorizontalScale (1.0f);
    label->setJustificationType (juce::Justification::topLeft);
    addAndMakeVisible (*label);
}

WinDriverHelpWindowContentComp::~WinDriverHelpWindowContentComp()
{
    removeAllChildren();
}

void WinDriverHelpWindowContentComp::resized()
{
    // One line as it fits; a name too long for it gets as many lines as its width needs, and
    // the text below moves down by them.
    const auto width = juce::jmax (1, getWidth() - 20);
    const auto font = getLookAndFeel().getLabelFont (*label);
    const auto border = label->getBorderSize();
    const auto textWidth = font.getStringWidthFloat (label->getText());
    const auto available = static_cast<float> (width - border.getLeftAndRight());
    // The extra line leaves room for word wrapping, which rarely fills each line. With 390
    // available, a text 800 wide gives ceil (2.05) + 1 = 4 lines.
    const auto lines =
        textWidth <= available ? 1 : static_cast<int> (std::ceil (textWidth / juce::jmax (1.0f, available))) + 1;
    const auto height =
        lines == 1 ? 10 : lines * static_cast<int> (std::ceil (font.getHeight())) + border.getTopAndBottom();

    label->setBounds (10, 7, lines == 1 ? getWidth() : width, height);
    // A single line has height 10, so the text starts at 25; a label 62 high moves it down to 77.
    const auto top = 25 + (height - 10);
    textEditor->setBounds (0, top, getWidth(), juce::jmax (0, getHeight() - top));
}

void WinDriverHelpWindowContentComp::lookAndFeelChanged()
{
    // The editor keeps the text colour of the look it was filled under; in the window the
    // text takes the window's look like the editor's background does.
    textEditor->applyColourToAllText (textEditor->findColour (juce::TextEditor::textColourId), false);
}

WinDriverHelpWindowClass::WinDriverHelpWindowClass (bool addToDesktop)
    : HelpWindowbaseClass (addToDesktop)
{
    auto* content = new WinDriverHelpWindowContentComp();
    setResizable (true, false);
    setTitleBarButtonsRequired (juce::DocumentWindow::closeButton, false);
    setContentOwned (content, false);
    setName ("Windows Driver Information");

    // Last, so that the title bar and the content, text colours included, all take it.
    setLookAndFeel (&classicLook);
}

WinDriverHelpWindowClass::~WinDriverHelpWindowClass()
{
    // The content and the title bar draw through classicLook, which goes before the base.
    clearContentComponent();
    // classicLook is destroyed before the base class, which must not be left pointing at it.
    setLookAndFeel (nullptr);
}

void WinDriverHelpWindowClass::closeButtonPressed()
{
    // Asks the application to quit instead of hiding the window; without a JUCE application object
    // nothing happens.
    if (auto* app = juce::JUCEApplication::getInstance())
        app->systemRequestedQuit();
}
