/*
 * Drives JUCE's pending repaints from a timer, but only under Wine. start() creates the single
 * Pump once the ntdll check passes, and each tick flushes every window peer; stop() destroys it,
 * after which start() may be called again.
 */
#include "WineRepaint.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

#if JUCE_WINDOWS
#include <windows.h>
#endif

namespace WineRepaint
{
    bool runningUnderWine()
    {
#if JUCE_WINDOWS
        if (auto ntdll = ::GetModuleHandleW (L"ntdll.dll"))
            return ::GetProcAddress (ntdll, "wine_get_version") != nullptr;
#endif
        return false;
    }

    namespace
    {
        class Pump : public juce::Timer
        {
        public:
            void timerCallback() override
            {
                for (int i = juce::ComponentPeer::getNumPeers(); --i >= 0;)
                    if (auto* peer = juce::ComponentPeer::getPeer (i))
                        peer->performAnyPendingRepaintsNow();
            }
        };

        std::unique_ptr<Pump> pump;
    }

    void start()
    {
        // A second call keeps the running timer.
        if (pump != nullptr || ! runningUnderWine())
            return;

        // About the display's own pace; a repaint with nothing pending costs next to nothing.
        pump = std::make_unique<Pump>();
        pump->startTimerHz (30);
    }

    void stop()
    {
        // Destroying the timer also stops it; without one this does nothing.
        pump.reset();
    }
}
