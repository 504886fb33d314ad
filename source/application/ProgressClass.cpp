#include "ProgressClass.h"

#include <cmath>

ProgressClass::ProgressClass() = default;

ProgressClass::~ProgressClass() = default;

double ProgressClass::roundToHundredths (double value) noexcept
{
    // Done by hand rather than with nearbyint so that the result does not depend on the
    // thread's floating-point rounding mode.
    const double scaled = value * 100.0;
    double whole = std::floor (scaled);
    const double fraction = scaled - whole;

    if (fraction > 0.5 || (fraction == 0.5 && std::fmod (whole, 2.0) != 0.0))
        whole += 1.0;

    return whole / 100.0;
}

void ProgressClass::setProgress (double value)
{
    const double rounded = roundToHundredths (value);

    // Only the worker writes, so reading and then storing does not race with another write.
    if (rounded == progress.load())
        return;

    progress.store (rounded);
    sendChangeMessage();
}

double ProgressClass::getProgress() const noexcept
{
    return progress.load();
}

void ProgressClass::setStatusText (juce::String text)
{
    {
        const juce::SpinLock::ScopedLockType lock (statusLock);

        if (text == statusText)
            return;

        statusText = std::move (text);
    }

    sendChangeMessage();
}

juce::String ProgressClass::getStatusText() const
{
    const juce::SpinLock::ScopedLockType lock (statusLock);
    return statusText;
}
