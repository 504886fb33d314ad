// The update's progress bar. It draws and reads as the framework's bar (the look's
// drawProgressBar, the percentage as its text, the same accessibility), but it does not poll
// the value: the framework's bar runs a 30 ms timer for as long as it is visible and repaints
// at every tick once the value has reached 1.0, which kept an idle updater busy. This one is
// told when the value changes and runs a timer only while its fill moves up to a new value.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class UpdateProgressBar : public juce::ProgressBar
{
public:
    // The value, 0.0 to 1.0, must outlive the bar.
    explicit UpdateProgressBar (double& valueToShow);
    ~UpdateProgressBar() override;

    // Reads the value again; to be called whenever it has changed. Nothing is repainted when
    // what the bar shows stays the same.
    void valueChanged();

    // What the fill shows now: a rise below 1.0 is drawn at a steady pace, like the
    // framework's bar; anything else at once.
    double getShownValue() const noexcept { return shown; }

    // The fill is still moving up to the value (the only time the bar has a timer running).
    bool isCatchingUp() const noexcept { return stepper.isTimerRunning(); }

protected:
    void paint (juce::Graphics&) override;
    // The framework's bar starts its polling timer here; this one never does.
    void visibilityChanged() override {}

private:
    void step();
    bool risesSmoothlyTo (double target) const noexcept;

    struct Stepper : public juce::Timer
    {
        explicit Stepper (UpdateProgressBar& b)
            : bar (b)
        {
        }
        void timerCallback() override { bar.step(); }
        UpdateProgressBar& bar;
    };

    const double& value;
    double shown;
    juce::uint32 lastStepTime = 0;
    Stepper stepper{ *this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UpdateProgressBar)
};
