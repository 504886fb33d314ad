// An updater nobody touches wakes nothing: no part of its window repaints and neither the bar
// nor the tooltips poll, when it has just opened and after an update. Counted in-process
// (paints that reach the window, timers that run), so a slow machine cannot fail it.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

#include "BasicDFUProtocolClass.h"
#include "ContentComp.h"
#include "HoverTooltips.h"
#include "MainWindow.h"
#include "UpdateProgressBar.h"
#include "dfusim.h"
#include "message_loop.h"

namespace
{
    // Transparent, deaf to the mouse and on top of everything else in its parent: a repaint of
    // the parent or of any control in it paints it too.
    struct PaintCounter : public juce::Component
    {
        PaintCounter() { setInterceptsMouseClicks (false, false); }
        void paint (juce::Graphics&) override { ++paints; }
        int paints = 0;
    };

    // JUCE keeps these timers behind private bases; a C-style cast reaches them all the same.
    bool frameworkBarPolls (juce::ProgressBar& bar) { return ((juce::Timer*) &bar)->isTimerRunning(); }
    bool desktopPollsTheMouse() { return ((juce::Timer*) &juce::Desktop::getInstance())->isTimerRunning(); }

    // A whole second in which nothing reached the counter, within the time given.
    bool quietSecondWithin (PaintCounter& counter, int timeoutMs)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

        while (juce::Time::getMillisecondCounter() < end)
        {
            counter.paints = 0;
            pumpMessages (1000);

            if (counter.paints == 0)
                return true;
        }

        return false;
    }

    juce::TooltipWindow* shownTip()
    {
        auto& desktop = juce::Desktop::getInstance();

        for (int i = 0; i < desktop.getNumComponents(); ++i)
            if (auto* tip = dynamic_cast<juce::TooltipWindow*> (desktop.getComponent (i)))
                if (tip->isVisible())
                    return tip;

        return nullptr;
    }

    // Moves the pointer, and tells the window under it as the window system would. (A pointer
    // warped on Xvfb goes where it is sent, but the window gets no event from it; JUCE reads
    // the pointer's place from the display and the component under it from the events.)
    void moveMouse (juce::Component& window, juce::Point<int> positionInWindow)
    {
        juce::Desktop::setMousePosition (window.localPointToGlobal (positionInWindow));
        juce::Desktop::getMousePosition();  // a round trip sends the move on

        if (auto* peer = window.getPeer())
            peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, positionInWindow.toFloat(),
                                    juce::ModifierKeys(), juce::MouseInputSource::defaultPressure,
                                    juce::MouseInputSource::defaultOrientation, juce::Time::currentTimeMillis());
    }

    void moveMouseOnto (juce::Component& control)
    {
        auto& window = *control.getTopLevelComponent();
        moveMouse (window, window.getLocalPoint (&control, control.getLocalBounds().getCentre()));
    }

    // To the screen's top-left corner, away from every window.
    void moveMouseOutOf (juce::Component& control)
    {
        auto& window = *control.getTopLevelComponent();
        moveMouse (window, window.getLocalPoint (nullptr, juce::Point<int>()));
    }

    // The pointer of a fresh display sits in the middle of the screen, where windows open.
    void parkMouse()
    {
        juce::Desktop::setMousePosition ({ 0, 0 });
        juce::Desktop::getMousePosition();
    }

    class IdleWindowTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            parkMouse();
            window = std::make_unique<MainWindow> (juce::String());
            window->centreWithSize (500, 230);
            panel = window->getContentComp();
            panel->addAndMakeVisible (counter);
            counter.setBounds (panel->getLocalBounds());
            ASSERT_TRUE (pumpUntil ([this] { return counter.paints > 0; }, 10000)) << "the window never painted";
        }

        void TearDown() override
        {
            panel->removeChildComponent (&counter);
            window.reset();
        }

        void expectIdle()
        {
            EXPECT_TRUE (quietSecondWithin (counter, 8000)) << "the window keeps repainting";
            EXPECT_FALSE (frameworkBarPolls (panel->getProgressBar()));
            EXPECT_FALSE (panel->getProgressBar().isCatchingUp());
            EXPECT_FALSE (desktopPollsTheMouse());
        }

        PaintCounter counter;
        std::unique_ptr<MainWindow> window;
        ContentComp* panel = nullptr;
    };
}

TEST_F (IdleWindowTest, NothingRepaintsOrPollsWhenOpenedOrAfterAnUpdate)
{
    {
        SCOPED_TRACE ("just opened");
        expectIdle();
    }

    dfusim::configure ({});
    panel->getUpdateButton().triggerClick();
    auto* job = panel->getProtocol();
    ASSERT_TRUE (pumpUntil ([&] { return ! job->isThreadRunning() && panel->getProgressValue() == 1.0; }, 60000))
        << "the update did not succeed";
    ASSERT_TRUE (pumpUntil ([&] { return panel->getProgressBar().getShownValue() == 1.0; }, 5000))
        << "the bar was not filled";

    // The framework's bar repainted a full bar every 30 ms for good.
    SCOPED_TRACE ("after the update");
    expectIdle();
}

TEST_F (IdleWindowTest, TheUpdateButtonStillShowsItsTip)
{
    moveMouseOnto (panel->getUpdateButton());
    ASSERT_TRUE (pumpUntil ([] { return shownTip() != nullptr; }, 5000)) << "no tip over the update button";
    EXPECT_TRUE (shownTip()->getScreenBounds().getY() >= panel->getUpdateButton().getScreenY());

    moveMouseOutOf (*panel);
    EXPECT_TRUE (pumpUntil ([] { return shownTip() == nullptr && ! desktopPollsTheMouse(); }, 5000))
        << "the tooltips still poll after the mouse left";
}

// The tooltip window exists only while the mouse moves over the area, and a little after.
TEST (HoverTooltips, TheTooltipWindowGoesWhenTheMouseLeavesOrRests)
{
    parkMouse();
    juce::Component area;
    juce::TextButton control ("control", "the control's tip");
    area.addAndMakeVisible (control);
    area.setBounds (200, 200, 300, 200);
    control.setBounds (50, 50, 100, 40);
    area.addToDesktop (0);
    area.setVisible (true);
    // Tips show only while a window of the process has the keyboard.
    area.toFront (true);

    for (const bool leave : { true, false })
    {
        SCOPED_TRACE (leave ? "the mouse leaves" : "the mouse rests");
        // Leaving must do it alone: the rest then lasts longer than the test waits.
        HoverTooltips tooltips (area, 100, leave ? 60000 : 800);
        pumpMessages (200);
        EXPECT_EQ (tooltips.getTooltipWindow(), nullptr);

        moveMouseOnto (control);
        ASSERT_TRUE (pumpUntil ([] { return shownTip() != nullptr; }, 5000)) << "no tip";
        ASSERT_NE (tooltips.getTooltipWindow(), nullptr);
        EXPECT_TRUE (desktopPollsTheMouse());

        if (leave)
            moveMouseOutOf (area);

        EXPECT_TRUE (pumpUntil ([&] { return tooltips.getTooltipWindow() == nullptr; }, 5000));
        EXPECT_EQ (shownTip(), nullptr);
        EXPECT_FALSE (desktopPollsTheMouse());
        moveMouseOutOf (area);
        pumpMessages (100);
    }
}

// What the bar shows and tells: a rise below full at the framework bar's pace, everything else
// at once; the percentage as its text; the value itself to screen readers.
TEST (UpdateProgressBar, RisesSmoothlyDropsAtOnceAndReadsAsAProgressBar)
{
    double value = 0.0;
    UpdateProgressBar bar (value);
    bar.setSize (200, 20);
    EXPECT_FALSE (bar.isCatchingUp()) << "polls before anything changed";

    value = 0.5;
    bar.valueChanged();
    EXPECT_LT (bar.getShownValue(), 0.5);
    EXPECT_TRUE (bar.isCatchingUp());
    // The framework's pace: the whole width in 1.25 s, so half of it in about 0.6 s.
    EXPECT_TRUE (pumpUntil ([&] { return bar.getShownValue() == 0.5; }, 5000));
    EXPECT_FALSE (bar.isCatchingUp()) << "still polls with nothing left to show";

    const struct
    {
        double value;
        const char* why;
    } atOnce[] = { { 0.2, "a drop" }, { 1.0, "the end" }, { 0.0, "back to empty" } };

    for (const auto& c : atOnce)
    {
        SCOPED_TRACE (c.why);
        value = c.value;
        bar.valueChanged();
        EXPECT_EQ (bar.getShownValue(), c.value);
        EXPECT_FALSE (bar.isCatchingUp());
    }

    // Drawn as the framework's bar draws it: the look's bar with the percentage in it.
    value = 0.25;
    bar.valueChanged();
    ASSERT_TRUE (pumpUntil ([&] { return bar.getShownValue() == 0.25; }, 5000));
    struct RecordingLook : public juce::LookAndFeel_V4
    {
        void drawProgressBar (juce::Graphics&, juce::ProgressBar&, int w, int h, double p, const juce::String& t) override
        {
            width = w;
            height = h;
            progress = p;
            text = t;
        }
        int width = 0, height = 0;
        double progress = -1.0;
        juce::String text;
    } look;
    bar.setLookAndFeel (&look);
    EXPECT_TRUE (bar.createComponentSnapshot (bar.getLocalBounds()).isValid());
    bar.setLookAndFeel (nullptr);
    EXPECT_EQ (look.width, 200);
    EXPECT_EQ (look.height, 20);
    EXPECT_EQ (look.progress, 0.25);
    EXPECT_EQ (look.text, "25%");

    // Accessibility handlers exist for components in a window only.
    bar.addToDesktop (0);
    auto* handler = bar.getAccessibilityHandler();
    ASSERT_NE (handler, nullptr);
    EXPECT_EQ (handler->getRole(), juce::AccessibilityRole::progressBar);
    ASSERT_NE (handler->getValueInterface(), nullptr);
    value = 0.75;
    EXPECT_EQ (handler->getValueInterface()->getCurrentValue(), 0.75) << "screen readers read the value itself";
}
