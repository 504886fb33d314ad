// Keeps Windows from ending the session, and the machine from sleeping, while an update runs.
//
// A logoff or shutdown half-way through the flash would leave the pedal without firmware, so
// while the job is busy every window of the updater answers Windows' end-session query with
// "not now", a reason is registered for Windows to show, and the machine is kept awake. Once the
// job has ended JUCE answers the query itself, and quits. Other systems: nothing happens.
#pragma once

#include <functional>
#include <memory>

#include <juce_gui_basics/juce_gui_basics.h>

class SessionEndGuard : private juce::Timer
{
public:
    // isBusy is asked on the message thread, a few times a second, while the guard holds.
    // onForcedEnd is called when Windows ends the session all the same (a forced logoff or
    // shutdown: the process is ended right after), so that the update can say so in its log.
    explicit SessionEndGuard (std::function<bool()> isBusy, std::function<void()> onForcedEnd = {});
    ~SessionEndGuard() override;

    // Starts holding until isBusy() says false; the reason is shown for window's top-level
    // window. Call on the message thread, after the job has started.
    void hold (juce::Component& window);

    // Whether the guard holds now.
    bool isHolding() const noexcept { return holding; }

    // The text Windows shows beside the updater when the user logs off or shuts down.
    static const wchar_t* const reasonText;

private:
    void timerCallback() override;
    void guardNewWindows();
    void release();

public:
    // Called from the window procedure when the session is ending while the guard holds.
    void sessionEnding();

private:
    struct Native;
    std::function<bool()> isBusy;
    std::function<void()> onForcedEnd;
    std::unique_ptr<Native> native;
    bool holding = false;

    JUCE_DECLARE_NON_COPYABLE (SessionEndGuard)
};
