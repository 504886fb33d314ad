// A change broadcaster that publishes a worker's progress and status text to listeners on the
// message thread.
#pragma once

#include <atomic>

#include <juce_events/juce_events.h>

class ProgressClass : public juce::ChangeBroadcaster
{
public:
    ProgressClass();
    ~ProgressClass() override;

    // Rounds to hundredths (halves to even) and, when that differs from the stored value,
    // stores it and sends a change message. Safe to call from the worker thread.
    void setProgress (double value);
    // The stored value, always a whole number of hundredths between calls to setProgress.
    // Safe to call from any thread.
    double getProgress() const noexcept;

    // Stores the text and sends a change message when it differs (exact comparison).
    void setStatusText (juce::String text);
    juce::String getStatusText() const;

    // The rounding setProgress applies: value * 100 to the nearest integer, halves to even,
    // divided by 100.
    static double roundToHundredths (double value) noexcept;

    // Change messages are merged while one is pending, and every message names this
    // broadcaster: a listener must read the current state on each call instead of counting
    // calls or inferring from the call which value changed.

private:
    // Written by the worker, read by the message thread: one indivisible 64-bit value.
    std::atomic<double> progress{ 0.0 };
    static_assert (std::atomic<double>::is_always_lock_free);

    mutable juce::SpinLock statusLock;
    juce::String statusText;

    JUCE_DECLARE_NON_COPYABLE (ProgressClass)
};
