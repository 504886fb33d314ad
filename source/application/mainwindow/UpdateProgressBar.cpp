/*
 * Moves the drawn fill towards a value the bar only refers to. valueChanged() either jumps there
 * or starts the stepper, whose ticks call step() until the fill arrives. paint() draws the fill's
 * position, not the value.
 */
#include "UpdateProgressBar.h"

namespace
{
    // The framework bar's pace: the whole width in 1.25 s, in steps of 30 ms.
    constexpr double risePerMillisecond = 0.0008;
    constexpr int stepMilliseconds = 30;
}

UpdateProgressBar::UpdateProgressBar (double& valueToShow)
    : juce::ProgressBar (valueToShow)
    , value (valueToShow)
    , shown (juce::jlimit (0.0, 1.0, valueToShow))
{
}

UpdateProgressBar::~UpdateProgressBar() = default;

bool UpdateProgressBar::risesSmoothlyTo (double target) const noexcept
{
    return shown >= 0.0 && shown < target && target < 1.0;
}

void UpdateProgressBar::valueChanged()
{
    const double target = value;

    if (target == shown)
    {
        stepper.stopTimer();
        return;
    }

    // Screen readers read the value itself (the framework's handler), not the fill.
    if (auto* handler = getAccessibilityHandler())
        handler->notifyAccessibilityEvent (juce::AccessibilityEvent::valueChanged);

    if (risesSmoothlyTo (target))
    {
        // A rise under way keeps its clock, and step() rereads the value, so it heads for the new
        // target.
        if (! stepper.isTimerRunning())
        {
            // Without this, the first step would count the idle time and leap.
            lastStepTime = juce::Time::getMillisecondCounter();
            stepper.startTimer (stepMilliseconds);
        }

        return;
    }

    stepper.stopTimer();
    shown = target;
    repaint();
}

void UpdateProgressBar::step()
{
    const auto now = juce::Time::getMillisecondCounter();
    const auto elapsed = (double) (now - lastStepTime);
    lastStepTime = now;

    const double target = value;
    // A 30 ms tick adds 0.024, so 0.2 to 0.5 takes about 13 ticks; jmin lands exactly on the
    // target, which ends the rise.
    shown = risesSmoothlyTo (target) ? juce::jmin (shown + risePerMillisecond * elapsed, target) : target;
    repaint();

    if (! risesSmoothlyTo (target))
        stepper.stopTimer();
}

void UpdateProgressBar::paint (juce::Graphics& g)
{
    juce::String text;

    // Outside 0 to 1 the text stays empty.
    if (shown >= 0.0 && shown <= 1.0)
        text << juce::roundToInt (shown * 100.0) << '%';

    getLookAndFeel().drawProgressBar (g, *this, getWidth(), getHeight(), shown, text);
}
