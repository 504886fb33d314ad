// Drives JUCE's message loop from a test running on the message thread. The updater is built
// without JUCE_MODAL_LOOPS_PERMITTED (it runs no modal loop of its own), so JUCE leaves out
// MessageManager::runDispatchLoopUntil; the tests dispatch through the function that JUCE's
// own loops call instead.
#pragma once

#include <functional>

#include <juce_events/juce_events.h>

namespace juce
{
    // juce_events defines it for Linux and Windows (native/juce_linux_Messaging.cpp,
    // native/juce_win32_Messaging.cpp) and declares it only there: it delivers one pending
    // message and returns true, or, asked to, returns false at once when none is pending.
    bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

// Delivers whatever is pending, and whatever comes, for this long.
inline void pumpMessages (int milliseconds = 50)
{
    const auto end = juce::Time::currentTimeMillis() + milliseconds;

    do
    {
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
    } while (juce::Time::currentTimeMillis() < end);
}

// Pumps until the condition holds or the time is up; returns the condition.
inline bool pumpUntil (const std::function<bool()>& condition, int timeoutMs = 10000)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;

        pumpMessages (5);
    }

    return true;
}
