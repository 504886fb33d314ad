// The application shell driven in-process: the start-up driver check, the layout of the
// panel and the help windows, and whole updates through the panel against the linked
// simulated pedal, with the message box each outcome leaves.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <functional>
#include <string>
#include <vector>

#include "Application.h"
#include "BasicDFUProtocolClass.h"
#include "ContentComp.h"
#include "DriverQuery.h"
#include "FirmwareImage.h"
#include "HelpWindows.h"
#include "HexImage.h"
#include "MainWindow.h"
#include "TemplateLookAndFeel.h"
#include "dfusim.h"
#include "message_loop.h"

namespace
{
    //==============================================================================
    bool runUntil (const std::function<bool()>& done, int timeoutMs)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

        while (! done() && juce::Time::getMillisecondCounter() < end)
            pumpMessages (10);

        return done();
    }

    void runFor (int ms) { pumpMessages (ms); }

    juce::AlertWindow* currentBox()
    {
        return dynamic_cast<juce::AlertWindow*> (juce::Component::getCurrentlyModalComponent());
    }

    std::vector<juce::TextButton*> textButtonsOf (juce::Component& c)
    {
        std::vector<juce::TextButton*> buttons;
        for (auto* child : c.getChildren())
            if (auto* b = dynamic_cast<juce::TextButton*> (child))
                buttons.push_back (b);
        return buttons;
    }

    // Presses the box's only button and waits until it has gone.
    void dismissBox()
    {
        auto* box = currentBox();
        ASSERT_NE (box, nullptr);
        auto buttons = textButtonsOf (*box);
        ASSERT_EQ (buttons.size(), 1u);
        buttons[0]->triggerClick();
        ASSERT_TRUE (runUntil ([] { return currentBox() == nullptr; }, 5000));
    }

    void dismissAnyBoxes()
    {
        for (int i = 0; i < 5 && currentBox() != nullptr; ++i)
            dismissBox();
    }

    //==============================================================================
    // Contrast ratio of two colours as the web's accessibility guidelines define it; 4.5 is
    // their least for body text.
    double contrast (juce::Colour a, juce::Colour b)
    {
        const auto luminance = [] (juce::Colour c)
        {
            const auto channel = [] (juce::uint8 v)
            {
                const double s = v / 255.0;
                return s <= 0.03928 ? s / 12.92 : std::pow ((s + 0.055) / 1.055, 2.4);
            };
            return 0.2126 * channel (c.getRed()) + 0.7152 * channel (c.getGreen()) + 0.0722 * channel (c.getBlue());
        };
        const double la = luminance (a), lb = luminance (b);
        return (std::max (la, lb) + 0.05) / (std::min (la, lb) + 0.05);
    }

    // The strongest contrast any drawn pixel of the area has against the area's background
    // (its most common colour): what the text there achieves, 1.0 when nothing shows.
    double drawnContrast (const juce::Image& image, juce::Rectangle<int> area)
    {
        std::map<juce::uint32, int> counts;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                ++counts[image.getPixelAt (x, y).getARGB()];

        const auto background = juce::Colour (std::max_element (counts.begin(), counts.end(), [] (auto& a, auto& b)
                                                                { return a.second < b.second; })->first);
        double best = 1.0;
        for (const auto& [argb, n] : counts)
            best = std::max (best, contrast (juce::Colour (argb), background));
        return best;
    }

    //==============================================================================
    juce::String fakeDriverName;
    juce::String fakeDriverQuery() { return fakeDriverName; }

    struct FakeDriver
    {
        explicit FakeDriver (const juce::String& name)
        {
            fakeDriverName = name;
            previous = DriverQuery::setQueryFunction (&fakeDriverQuery);
        }
        ~FakeDriver() { DriverQuery::setQueryFunction (previous); }
        DriverQuery::QueryFunction previous;
    };

    // Counts quit requests instead of stopping the test's message loop.
    struct TestApplication : public Application
    {
        void systemRequestedQuit() override { ++quitRequests; }
        int quitRequests = 0;
    };

    //==============================================================================
    // Runs the engine directly to learn where in the transfer log each step of an update
    // begins, so that faults can be aimed at one step.
    struct StepTransfers
    {
        uint32_t afterErase = 0;
        uint32_t afterFlash = 0;
        uint32_t firstProgrammingMessage = 0;
    };

    int runEngine (std::vector<std::string> args)
    {
        std::vector<std::vector<char>> storage;
        std::vector<char*> argv;
        for (auto& a : args)
            storage.emplace_back (a.c_str(), a.c_str() + a.size() + 1);
        for (auto& s : storage)
            argv.push_back (s.data());
        return programmer_main ((int) argv.size(), argv.data());
    }

    StepTransfers measureSteps()
    {
        StepTransfers steps;
        juce::TemporaryFile dir;
        dir.getFile().createDirectory();
        FirmwareFile file (dir.getFile());
        EXPECT_TRUE (writeFirmwareFile (file));
        const auto path = file.getFullPathName().toStdString();

        dfusim::configure ({});
        EXPECT_EQ (runEngine ({ "Brakka", "at32uc3b0128", "erase" }), 0);
        steps.afterErase = (uint32_t) dfusim::transferLog().size();
        EXPECT_EQ (runEngine ({ "Brakka", "at32uc3b0128", "flash", "--suppress-bootloader-mem", path }), 0);
        steps.afterFlash = (uint32_t) dfusim::transferLog().size();

        for (const auto& entry : dfusim::transferLog())
        {
            if (entry.sequence > steps.afterErase && entry.bmRequestType == 0x21 && entry.bRequest == 1
                && entry.wLength > 64)
            {
                steps.firstProgrammingMessage = entry.sequence;
                break;
            }
        }

        EXPECT_NE (steps.firstProgrammingMessage, 0u);
        dir.getFile().deleteRecursively();
        return steps;
    }

    //==============================================================================
    class PanelTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            panel = std::make_unique<ContentComp> (nullptr, juce::String());
            panel->setSize (492, 196);
        }

        void TearDown() override
        {
            dismissAnyBoxes();
            panel.reset();
        }

        // Presses "update" and runs the message loop until the job has ended and its last
        // messages have been delivered.
        void pressUpdateAndWait()
        {
            auto* job = panel->getProtocol();
            panel->getUpdateButton().triggerClick();
            ASSERT_TRUE (runUntil ([job] { return job->isThreadRunning() || job->getStatusText().isNotEmpty(); }, 10000));
            ASSERT_TRUE (runUntil ([job] { return ! job->isThreadRunning(); }, 60000)) << "the update did not end";
            runFor (200);
        }

        std::unique_ptr<ContentComp> panel;
    };
}

//==============================================================================
TEST (DriverCheck, TheExactDriverNameAloneOpensTheUpdater)
{
    const std::string reference = DriverQuery::referenceWinDriverName;
    const std::vector<std::pair<std::string, bool>> cases {
        { reference, true },
        { juce::String (reference).toUpperCase().toStdString(), false },
        { juce::String (reference).toLowerCase().toStdString(), false },
        { reference + " ", false },
        { "libusb-win32 - Kernel Driver 08/02/2012 1.2.6.0", false },
        { "", false },
    };

    for (const auto& [name, opensUpdater] : cases)
    {
        SCOPED_TRACE ("driver name '" + name + "'");
        FakeDriver driver { juce::String (name) };
        TestApplication app;
        app.initialise (juce::String());

        juce::DocumentWindow* window = nullptr;
        if (opensUpdater)
        {
            ASSERT_NE (app.getMainWindow(), nullptr);
            EXPECT_EQ (app.getWinDriverHelpWindow(), nullptr);
            window = app.getMainWindow();
            EXPECT_EQ (window->getName(), "Vornic Software 2.1");
        }
        else
        {
            ASSERT_NE (app.getWinDriverHelpWindow(), nullptr);
            EXPECT_EQ (app.getMainWindow(), nullptr);
            window = app.getWinDriverHelpWindow();
            EXPECT_EQ (window->getName(), "Windows Driver Information");

            auto* content = dynamic_cast<WinDriverHelpWindowContentComp*> (window->getContentComponent());
            ASSERT_NE (content, nullptr);
            EXPECT_EQ (content->getLabel().getText(), "Detected driver: " + juce::String (name));
        }

        EXPECT_TRUE (window->isVisible());
        EXPECT_TRUE (window->isOnDesktop());
        EXPECT_EQ (window->getWidth(), 500);
        EXPECT_EQ (window->getHeight(), 230);

        auto* limits = window->getConstrainer();
        ASSERT_NE (limits, nullptr);
        EXPECT_EQ (limits->getMinimumWidth(), 500);
        EXPECT_EQ (limits->getMaximumWidth(), 500);
        EXPECT_EQ (limits->getMinimumHeight(), 230);
        EXPECT_EQ (limits->getMaximumHeight(), 230);

        const auto screen = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
        EXPECT_NEAR (window->getBounds().getCentreX(), screen.getCentreX(), 1);
        EXPECT_NEAR (window->getBounds().getCentreY(), screen.getCentreY(), 1);

        // Only the close button, and dragging the border cannot give the window another size.
        EXPECT_NE (window->getCloseButton(), nullptr);
        EXPECT_EQ (window->getMinimiseButton(), nullptr);
        EXPECT_EQ (window->getMaximiseButton(), nullptr);
        EXPECT_FALSE (window->isUsingNativeTitleBar());
        window->setBoundsConstrained (window->getBounds().withSize (640, 480));
        EXPECT_EQ (window->getWidth(), 500);
        EXPECT_EQ (window->getHeight(), 230);

        app.shutdown();
        EXPECT_EQ (app.getMainWindow(), nullptr);
        EXPECT_EQ (app.getWinDriverHelpWindow(), nullptr);
    }
}

TEST (DriverCheck, WithoutARegistryTheInstalledDriverIsTheAcceptedOne)
{
   #if ! JUCE_WINDOWS
    EXPECT_EQ (DriverQuery::queryInstalledDriver(), juce::String (DriverQuery::referenceWinDriverName));
    EXPECT_EQ (DriverQuery::installedDriverName(), juce::String (DriverQuery::referenceWinDriverName));
   #else
    GTEST_SKIP() << "reads the real registry on Windows";
   #endif
}

TEST (DriverCheck, ClosingEitherWindowAsksTheApplicationToQuit)
{
    for (bool driverPresent : { false, true })
    {
        SCOPED_TRACE (driverPresent ? "main window" : "driver window");
        FakeDriver driver (driverPresent ? juce::String (DriverQuery::referenceWinDriverName) : juce::String());
        TestApplication app;
        app.initialise (juce::String());

        juce::DocumentWindow* window = driverPresent ? static_cast<juce::DocumentWindow*> (app.getMainWindow())
                                                     : app.getWinDriverHelpWindow();
        ASSERT_NE (window, nullptr);
        window->closeButtonPressed();
        EXPECT_EQ (app.quitRequests, 1);
        app.shutdown();
    }
}

// The icon docks show is the desktop entry's picture, rendered when the program was built: the
// pedal's dark body, the orange badge of new firmware, and clear corners.
TEST (UpdaterIcon, IsTheDesktopEntrysPictureAt64Pixels)
{
    const auto icon = MainWindow::makeIcon();
    ASSERT_TRUE (icon.isValid());
    EXPECT_EQ (icon.getWidth(), 64);
    EXPECT_EQ (icon.getHeight(), 64);
    EXPECT_TRUE (icon.hasAlphaChannel());

    // In the SVG's 128-unit square: a corner outside the body, the body left of the display,
    // and the badge's middle below its arrow's tip.
    EXPECT_EQ (icon.getPixelAt (1, 1).getAlpha(), 0);
    EXPECT_EQ (icon.getPixelAt (14, 40).getARGB(), 0xff2f3a44u);
    EXPECT_EQ (icon.getPixelAt (44, 36).getARGB(), 0xfff0a020u);
}

//==============================================================================
TEST (HelpWindows, TextsAndLayout)
{
    // Every line ends with a line feed; the driver notice names the one accepted release.
    const juce::String updateText (firmwareUpdateHelpText), driverText (winDriverHelpText);
    EXPECT_TRUE (updateText.endsWith ("\n"));
    EXPECT_TRUE (driverText.endsWith ("\n"));
    EXPECT_EQ (juce::StringArray::fromLines (updateText.dropLastCharacters (1)).size(), 17);
    auto driverLines = juce::StringArray::fromLines (driverText.dropLastCharacters (1));
    ASSERT_EQ (driverLines.size(), 8);
    EXPECT_EQ (driverLines[4], juce::String (DriverQuery::referenceWinDriverName) + " ");

    FakeDriver driver ("some other driver");

    for (auto [w, h] : { std::pair { 492, 196 }, std::pair { 300, 120 } })
    {
        WinDriverHelpWindowContentComp driverContent;
        driverContent.setSize (w, h);
        EXPECT_EQ (driverContent.getLabel().getBounds(), juce::Rectangle<int> (10, 7, w, 10));
        EXPECT_EQ (driverContent.getTextEditor().getBounds(), juce::Rectangle<int> (0, 25, w, h - 25));
        EXPECT_EQ (driverContent.getLabel().getText(), "Detected driver: some other driver");
        EXPECT_EQ (driverContent.getTextEditor().getText(), driverText);

        TolvarHelpWindowContentComp updateContent;
        updateContent.setSize (w, h);
        EXPECT_EQ (updateContent.getTextEditor().getBounds(), juce::Rectangle<int> (0, 0, w, h));
        EXPECT_EQ (updateContent.getTextEditor().getText(), updateText);

        for (auto* editor : { &driverContent.getTextEditor(), &updateContent.getTextEditor() })
        {
            EXPECT_TRUE (editor->isReadOnly());
            EXPECT_TRUE (editor->isMultiLine());
            // Wrapped: no line runs past the editor's width.
            EXPECT_LE (editor->getTextWidth(), editor->getWidth());
        }
    }
}

// The driver window opens before any panel installs the theme, over the framework's default
// look, which is dark: its label and text must still read dark on light.
TEST (HelpWindows, DriverWindowReadsDarkOnLight)
{
    FakeDriver driver ("libusb-win32 - Kernel Driver 08/02/2012 1.2.6.0");
    juce::LookAndFeel_V4 frameworkDefault;
    juce::LookAndFeel::setDefaultLookAndFeel (&frameworkDefault);
    {
        WinDriverHelpWindowClass window;
        window.setSize (500, 230);
        auto* content = dynamic_cast<WinDriverHelpWindowContentComp*> (window.getContentComponent());
        ASSERT_NE (content, nullptr);
        auto& label = content->getLabel();
        auto& editor = content->getTextEditor();

        // The colours as the window's look gives them: the label has no background of its own.
        const auto labelBackground = window.getBackgroundColour().overlaidWith (label.findColour (juce::Label::backgroundColourId));
        EXPECT_GE (contrast (label.findColour (juce::Label::textColourId), labelBackground), 4.5)
            << label.findColour (juce::Label::textColourId).toDisplayString (true) << " on " << labelBackground.toDisplayString (true);
        EXPECT_LT (labelBackground.getPerceivedBrightness(), 1.0f);
        EXPECT_GT (labelBackground.getPerceivedBrightness(), 0.8f) << "not a light window";
        EXPECT_GE (contrast (editor.findColour (juce::TextEditor::textColourId),
                             editor.findColour (juce::TextEditor::backgroundColourId)), 4.5);

        // And as drawn, the text that the editor was filled with before it joined the window included.
        // The whole window, so that its background is under the label as on the screen.
        const auto picture = window.createComponentSnapshot (window.getLocalBounds(), false);
        const auto labelText = window.getLocalArea (content, label.getBounds().withHeight (std::max (label.getHeight(), 14)));
        EXPECT_GE (drawnContrast (picture, labelText), 4.5) << "the label does not read";
        EXPECT_GE (drawnContrast (picture, window.getLocalArea (content, editor.getBounds().withTrimmedRight (20).reduced (4))), 4.5)
            << "the help text does not read";
    }
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
}

TEST (HelpWindows, ProcedureWindowOnlyHidesWhenClosed)
{
    TolvarHelpWindowClass window;
    EXPECT_FALSE (window.isVisible());
    EXPECT_EQ (window.getName(), "Firmware Update Help");
    EXPECT_NE (window.getMinimiseButton(), nullptr);
    EXPECT_NE (window.getMaximiseButton(), nullptr);
    EXPECT_NE (window.getCloseButton(), nullptr);

    window.setVisible (true);
    window.closeButtonPressed();
    EXPECT_FALSE (window.isVisible());
}

//==============================================================================
TEST_F (PanelTest, LayoutTextsAndTheme)
{
    EXPECT_NE (dynamic_cast<TemplateLookAndFeel*> (&juce::LookAndFeel::getDefaultLookAndFeel()), nullptr);

    for (auto [w, h] : { std::pair { 492, 196 }, std::pair { 300, 150 } })
    {
        panel->setSize (w, h);
        EXPECT_EQ (panel->getInfoLabel().getBounds(), juce::Rectangle<int> (10, 5, w - 20, 50));
        EXPECT_EQ (panel->getProgressBar().getBounds(), juce::Rectangle<int> (10, 55, w - 20, 20));
        EXPECT_EQ (panel->getUpdateButton().getBounds(), juce::Rectangle<int> (10, 85, 130, 55));
    }

    EXPECT_EQ (panel->getInfoLabel().getText(), "Vornic Software 2.1 features Drop-D tuning and Capo mode.");
    auto& button = panel->getUpdateButton();
    EXPECT_EQ (button.getButtonText(), "update");
    EXPECT_EQ (button.getTooltip(), "click here to update the product");
    EXPECT_EQ (button.getConnectedEdgeFlags(), (int) juce::Button::ConnectedOnRight);
    EXPECT_EQ (button.findColour (juce::TextButton::buttonColourId), juce::Colour (0xffedeef3));
    EXPECT_EQ (button.findColour (juce::TextButton::buttonOnColourId), juce::Colour (0xffedeef3));
    EXPECT_TRUE (button.isEnabled());
    EXPECT_EQ (panel->getProgressValue(), 0.0);

    // The procedure window, hidden, centred at 550 x 400.
    auto& help = panel->getHelpWindow();
    EXPECT_FALSE (help.isVisible());
    EXPECT_EQ (help.getWidth(), 550);
    EXPECT_EQ (help.getHeight(), 400);

    // The firmware file's folder is made only when the file is first needed.
    EXPECT_TRUE (panel->getFirmwareFileName().isEmpty());

    // Once the panel is gone nothing draws with its theme any more.
    panel.reset();
    EXPECT_EQ (dynamic_cast<TemplateLookAndFeel*> (&juce::LookAndFeel::getDefaultLookAndFeel()), nullptr);
}

// The "?" joined to the right of "update" shows the procedure window; the buttons take the
// keyboard in that order.
TEST_F (PanelTest, TheHelpButtonShowsTheProcedure)
{
    panel->setSize (492, 196);
    auto& help = panel->getHelpButton();
    EXPECT_EQ (help.getBounds(), juce::Rectangle<int> (140, 85, 30, 55));
    EXPECT_EQ (help.getButtonText(), "?");
    EXPECT_EQ (help.getConnectedEdgeFlags(), (int) juce::Button::ConnectedOnLeft);
    EXPECT_EQ (panel->getUpdateButton().getExplicitFocusOrder(), 1);
    EXPECT_EQ (help.getExplicitFocusOrder(), 2);

    EXPECT_FALSE (panel->getHelpWindow().isVisible());
    help.triggerClick();
    EXPECT_TRUE (runUntil ([this] { return panel->getHelpWindow().isVisible(); }, 5000));
    EXPECT_FALSE (panel->getProtocol()->isThreadRunning()) << "help started an update";
    EXPECT_TRUE (juce::String (firmwareUpdateHelpText).contains ("100%: the new firmware is then programmed, checked and started"));
    panel->getHelpWindow().closeButtonPressed();
}

TEST_F (PanelTest, BackgroundPictureIsDrawnCentredAndClipped)
{
    const auto* picture = panel->getBackgroundImage();
    ASSERT_NE (picture, nullptr) << "the embedded JPEG did not decode";
    EXPECT_EQ (picture->getWidth(), 500);
    EXPECT_EQ (picture->getHeight(), 200);

    for (auto [w, h] : { std::pair { 492, 196 }, std::pair { 301, 151 } })
    {
        panel->setSize (w, h);
        juce::Image canvas (juce::Image::ARGB, w, h, true, juce::SoftwareImageType());
        {
            juce::Graphics g (canvas);
            panel->paint (g);
        }

        const int dx = w / 2 - 250, dy = h / 2 - 100;
        for (auto [x, y] : { std::pair { 0, 0 }, std::pair { w - 1, h - 1 }, std::pair { w / 2, h / 2 },
                             std::pair { 37, h - 9 }, std::pair { w - 41, 13 } })
        {
            SCOPED_TRACE (juce::String (x) + "," + juce::String (y) + " in " + juce::String (w) + "x" + juce::String (h));
            EXPECT_EQ (canvas.getPixelAt (x, y).getARGB(), picture->getPixelAt (x - dx, y - dy).getARGB());
        }
    }
}

//==============================================================================
TEST_F (PanelTest, ASuccessfulUpdateFillsTheBarAndShowsNoBox)
{
    dfusim::configure ({});
    pressUpdateAndWait();

    EXPECT_TRUE (runUntil ([this] { return panel->getProgressValue() == 1.0; }, 10000));
    EXPECT_EQ (currentBox(), nullptr);
    EXPECT_EQ (panel->getProtocol()->getResult(), 0);
    EXPECT_FALSE (dfusim::onBus()) << "the new firmware was not started";

    std::map<uint32_t, uint8_t> hex;
    std::string error;
    ASSERT_TRUE (hexcheck::readHex (panel->getFirmwareFileName().toStdString(), hex, error)) << error;
    const auto comparison = hexcheck::compareFlash (hex, dfusim::flash(), 0x80000000u, 0x2000u,
                                                    (uint32_t) dfusim::flash().size());
    EXPECT_GT (comparison.compared, 100000u);
    EXPECT_EQ (comparison.mismatches, 0u) << "first at " << std::hex << comparison.firstMismatch;
}

TEST_F (PanelTest, EachFailedStepShowsItsBoxAndTheBarDropsOnlyWhenDismissed)
{
    const auto steps = measureSteps();

    struct Case
    {
        const char* name;
        std::function<void (dfusim::Config&)> fault;
        const char* message;  // the step's own words
        const char* reason;   // the engine's, below them
        double barWhileOpen;
    };

    const std::vector<Case> cases {
        { "no pedal",
          [] (dfusim::Config& c) { c.devices = 0; },
          "Error!\n Could not erase the target.\n Make sure it is in bootmode and connected.",
          "No at32uc3b0128 bootloader (03eb:2ff6) found.", 0.0 },
        // The pedal is there and in its bootloader: not a matter of bootmode.
        { "pedal there, but no udev rule",
          [] (dfusim::Config& c) { c.faults.push_back ({ 0, dfusim::FaultKind::DenyAccess }); },
          "Error!\n Could not erase the target.\n"
          " Access to the pedal was denied: install the flashkeel package or its udev rule, then replug the pedal.",
          "Access to 001:002 (03eb:2ff6) was denied: this user may not write to the device.", 0.0 },
        { "corrupted programming",
          [&] (dfusim::Config& c) { c.faults.push_back ({ steps.firstProgrammingMessage, dfusim::FaultKind::CorruptFlash }); },
          "Error!\n Could not verify the target application", "Image did not validate.",
          BasicDFUProtocolClass::startingStart },
        { "pedal gone before start",
          [&] (dfusim::Config& c) { c.faults.push_back ({ steps.afterFlash + 1, dfusim::FaultKind::LeaveBus }); },
          "Error!\n Could not start the target", "Device 001:002 did not become idle (dfuIDLE, status OK) after 4 tries.",
          BasicDFUProtocolClass::startingStart },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        dfusim::Config config;
        c.fault (config);
        dfusim::configure (config);

        pressUpdateAndWait();

        ASSERT_TRUE (runUntil ([] { return currentBox() != nullptr; }, 10000)) << "no message box";
        auto* box = currentBox();
        // Below the step's words: the engine's reason, and where the run's log is.
        const auto log = panel->getProtocol()->getLogFile();
        EXPECT_TRUE (log.existsAsFile());
        EXPECT_TRUE (log.isAChildOf (juce::File (getenv ("XDG_STATE_HOME")).getChildFile ("flashkeel")));
        EXPECT_TRUE (log.loadFileAsString().contains (c.reason));
        EXPECT_EQ (box->getDescription(), ". " + juce::String (c.message) + "\n\n " + c.reason + "\n Log: " + log.getFullPathName());
        EXPECT_EQ (box->getName(), "");
        EXPECT_EQ (box->getAlertType(), juce::MessageBoxIconType::WarningIcon);
        auto buttons = textButtonsOf (*box);
        ASSERT_EQ (buttons.size(), 1u);
        EXPECT_EQ (buttons[0]->getButtonText(), "ok");

        // The bar keeps its value while the box is open, even as late messages arrive.
        runFor (300);
        EXPECT_EQ (panel->getProgressValue(), c.barWhileOpen);
        EXPECT_EQ (currentBox(), box) << "a second box opened for the same failure";

        dismissBox();
        runFor (100);
        EXPECT_EQ (panel->getProgressValue(), 0.0);
        EXPECT_EQ (currentBox(), nullptr);
        EXPECT_TRUE (panel->getUpdateButton().isEnabled());
    }
}

TEST_F (PanelTest, AFailureMergedIntoAPendingMessageStillShowsItsBox)
{
    // The message loop is held up for the whole run, so the job's status, progress and
    // failure notifications all merge into the first one.
    const auto steps = measureSteps();

    struct Case
    {
        const char* message;
        std::function<void (dfusim::Config&)> fault;
        double barWhileOpen;  // how far the run got, although its progress message merged away
    };

    const std::vector<Case> cases {
        { "Error!\n Could not erase the target.\n Make sure it is in bootmode and connected.",
          [] (dfusim::Config& c) { c.devices = 0; }, 0.0 },
        { "Error!\n Could not verify the target application",
          [&] (dfusim::Config& c) { c.faults.push_back ({ steps.firstProgrammingMessage, dfusim::FaultKind::CorruptFlash }); },
          BasicDFUProtocolClass::startingStart },
    };

    for (const auto& [message, fault, barWhileOpen] : cases)
    {
        SCOPED_TRACE (message);
        dfusim::Config config;
        fault (config);
        dfusim::configure (config);

        panel->buttonClicked (&panel->getUpdateButton());
        auto* job = panel->getProtocol();
        ASSERT_TRUE (job->waitForThreadToExit (60000));

        ASSERT_TRUE (runUntil ([] { return currentBox() != nullptr; }, 10000)) << "the failure was lost";
        auto* box = currentBox();
        EXPECT_TRUE (box->getDescription().startsWith (". " + juce::String (message) + "\n\n "));
        EXPECT_EQ (panel->getProgressValue(), barWhileOpen);
        dismissBox();
        EXPECT_EQ (panel->getProgressValue(), 0.0);
    }
}

// The failure box shows its whole warning icon inside the box, and every line of its text,
// wrapped or not, starts at the same edge.
TEST_F (PanelTest, TheFailureBoxShowsItsWholeIconAndAlignedText)
{
    dfusim::Config absent;
    absent.devices = 0;
    dfusim::configure (absent);
    pressUpdateAndWait();
    ASSERT_TRUE (runUntil ([] { return currentBox() != nullptr; }, 10000));
    auto* box = currentBox();
    const auto picture = box->createComponentSnapshot (box->getLocalBounds(), false);
    const int w = picture.getWidth(), h = picture.getHeight();

    // The icon is the only reddish thing in the box.
    juce::Rectangle<int> icon;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            const auto c = picture.getPixelAt (x, y);
            if ((int) c.getRed() - (int) c.getGreen() > 40 && (int) c.getRed() - (int) c.getBlue() > 40)
                icon = icon.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1) : icon.getUnion ({ x, y, 1, 1 });
        }
    ASSERT_FALSE (icon.isEmpty()) << "no warning icon";
    EXPECT_GE (icon.getX(), 4);
    EXPECT_GE (icon.getY(), 4);
    EXPECT_LE (icon.getRight(), w - 4);
    EXPECT_GE (icon.getHeight(), 40) << "the icon is cut off or tiny";

    // The text, which the window places 90 pixels in (its margin and the icon's column): rows
    // with dark pixels make lines; each line's first dark pixel sits at the same x (a leading
    // blank would push it some four pixels right).
    const int textLeft = 86;
    EXPECT_LT (icon.getRight(), textLeft) << "the icon runs into the text";
    std::vector<int> lineStarts;
    int lineStart = -1;
    bool inLine = false;
    for (int y = 0; y < h; ++y)
    {
        int first = -1;
        for (int x = textLeft; x < w - 2 && first < 0; ++x)
            if (picture.getPixelAt (x, y).getPerceivedBrightness() < 0.35f)
                first = x;

        // Buttons have dark text too: stop at the first one.
        if (first >= 0 && y >= textButtonsOf (*box)[0]->getY())
            break;

        if (first >= 0)
        {
            lineStart = inLine ? std::min (lineStart, first) : first;
            inLine = true;
        }
        else if (inLine)
        {
            lineStarts.push_back (lineStart);
            inLine = false;
        }
    }

    ASSERT_GE (lineStarts.size(), 3u) << "the three lines of the erase failure";
    const auto [lo, hi] = std::minmax_element (lineStarts.begin(), lineStarts.end());
    EXPECT_LE (*hi - *lo, 2) << "lines start at x " << ::testing::PrintToString (lineStarts);
    EXPECT_LT (lineStarts.front(), textLeft + 40) << "the text does not start beside the icon";
}

TEST_F (PanelTest, AfterAFailureTheUserCanPressAgain)
{
    dfusim::Config absent;
    absent.devices = 0;
    dfusim::configure (absent);
    pressUpdateAndWait();
    ASSERT_TRUE (runUntil ([] { return currentBox() != nullptr; }, 10000));
    dismissBox();

    dfusim::configure ({});
    pressUpdateAndWait();
    EXPECT_TRUE (runUntil ([this] { return panel->getProgressValue() == 1.0; }, 10000));
    EXPECT_EQ (currentBox(), nullptr);
}

TEST_F (PanelTest, TheFirmwareFileIsRemovedWithThePanel)
{
    dfusim::configure ({});
    pressUpdateAndWait();
    const juce::File file (panel->getFirmwareFileName());
    EXPECT_TRUE (file.existsAsFile());
    EXPECT_EQ (file.getSize(), (juce::int64) firmwareHexSize);

    panel.reset();
    EXPECT_FALSE (file.exists());
}

// A temporary-file cleaner takes the folder while the updater stays open: the next press
// makes a new one instead of failing until a restart.
TEST_F (PanelTest, AFolderRemovedBetweenPressesIsMadeAgain)
{
    dfusim::configure ({});
    pressUpdateAndWait();
    const juce::File first (panel->getFirmwareFileName());
    ASSERT_TRUE (first.existsAsFile());
    ASSERT_TRUE (first.getParentDirectory().deleteRecursively());

    dfusim::configure ({});
    pressUpdateAndWait();
    EXPECT_EQ (currentBox(), nullptr) << currentBox()->getDescription();
    EXPECT_EQ (panel->getProtocol()->getResult(), 0);
    const juce::File second (panel->getFirmwareFileName());
    EXPECT_NE (second.getParentDirectory(), first.getParentDirectory());
    EXPECT_EQ (second.getSize(), (juce::int64) firmwareHexSize);
    EXPECT_TRUE (runUntil ([this] { return panel->getProgressValue() == 1.0; }, 10000));
}

TEST (PanelWithoutTemporaryDirectory, TellsTheUserAndStartsNoJob)
{
    const juce::String previous = juce::SystemStats::getEnvironmentVariable ("TMPDIR", {});
    const bool hadPrevious = std::getenv ("TMPDIR") != nullptr;
    ::setenv ("TMPDIR", "/nonexistent-flashkeel-test/tmp", 1);

    dfusim::configure ({});
    {
        ContentComp panel (nullptr, juce::String());
        panel.getUpdateButton().triggerClick();
        ASSERT_TRUE (runUntil ([] { return currentBox() != nullptr; }, 5000)) << "no message box";
        EXPECT_EQ (currentBox()->getDescription(), ". Error. No firmware file created!");
        runFor (200);
        EXPECT_FALSE (panel.getProtocol()->isThreadRunning());
        EXPECT_TRUE (panel.getProtocol()->getStatusText().isEmpty()) << "a job ran";
        EXPECT_TRUE (dfusim::transferLog().empty()) << "the pedal was contacted";
        dismissBox();
    }

    if (hadPrevious)
        ::setenv ("TMPDIR", previous.toRawUTF8(), 1);
    else
        ::unsetenv ("TMPDIR");
}
