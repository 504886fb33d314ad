#include "SessionEndGuard.h"

#include <algorithm>
#include <utility>
#include <vector>

#if JUCE_WINDOWS
#include <windows.h>

#include <commctrl.h>
#endif

const wchar_t* const SessionEndGuard::reasonText =
    L"Updating the pedal's firmware. Wait until the update has finished.";

void SessionEndGuard::sessionEnding()
{
    // Once per session end; every guarded window is told.
    if (holding && onForcedEnd != nullptr)
        std::exchange (onForcedEnd, nullptr)();
}

#if JUCE_WINDOWS

namespace
{
    // Windows sends the query to every top-level window; JUCE's answer would start a quit,
    // so the guard answers first and the message never reaches JUCE.
    LRESULT CALLBACK refuseSessionEnd (HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR id,
                                       DWORD_PTR guard)
    {
        if (message == WM_QUERYENDSESSION)
            return FALSE;

        // Ended all the same: the process goes as soon as this returns.
        if (message == WM_ENDSESSION && wParam != FALSE && guard != 0)
            reinterpret_cast<SessionEndGuard*> (guard)->sessionEnding();

        if (message == WM_NCDESTROY)
            ::RemoveWindowSubclass (window, &refuseSessionEnd, id);

        return ::DefSubclassProc (window, message, wParam, lParam);
    }

    // Windows Vista and later; looked up so that the program still starts where it is missing.
    template <typename Function>
    Function user32Function (const char* name)
    {
        if (auto user32 = ::GetModuleHandleW (L"user32.dll"))
            return reinterpret_cast<Function> (reinterpret_cast<void*> (::GetProcAddress (user32, name)));

        return nullptr;
    }
}

struct SessionEndGuard::Native
{
    std::vector<HWND> windows;
    HWND reasonWindow = nullptr;
};

SessionEndGuard::SessionEndGuard (std::function<bool()> isBusyToUse, std::function<void()> onForcedEndToUse)
    : isBusy (std::move (isBusyToUse))
    , onForcedEnd (std::move (onForcedEndToUse))
    , native (std::make_unique<Native>())
{
}

SessionEndGuard::~SessionEndGuard()
{
    release();
}

void SessionEndGuard::hold (juce::Component& window)
{
    if (holding)
        return;

    holding = true;
    guardNewWindows();

    if (auto* peer = window.getTopLevelComponent()->getPeer())
    {
        using Create = BOOL (WINAPI*) (HWND, LPCWSTR);

        if (auto create = user32Function<Create> ("ShutdownBlockReasonCreate"))
        {
            auto* handle = static_cast<HWND> (peer->getNativeHandle());

            if (create (handle, reasonText))
                native->reasonWindow = handle;
        }
    }

    // Per thread: cleared again from this (the message) thread in release().
    ::SetThreadExecutionState (ES_CONTINUOUS | ES_SYSTEM_REQUIRED);
    startTimer (100);
}

void SessionEndGuard::timerCallback()
{
    if (isBusy != nullptr && isBusy())
        guardNewWindows();  // a tooltip or a box may have opened since
    else
        release();
}

void SessionEndGuard::guardNewWindows()
{
    for (int i = juce::ComponentPeer::getNumPeers(); --i >= 0;)
    {
        if (auto* peer = juce::ComponentPeer::getPeer (i))
        {
            auto* handle = static_cast<HWND> (peer->getNativeHandle());

            if (handle == nullptr ||
                std::find (native->windows.begin(), native->windows.end(), handle) != native->windows.end())
                continue;

            if (::SetWindowSubclass (handle, &refuseSessionEnd, 1, reinterpret_cast<DWORD_PTR> (this)))
                native->windows.push_back (handle);
        }
    }
}

void SessionEndGuard::release()
{
    if (! holding)
        return;

    stopTimer();

    // A window that went has dropped the subclass itself (WM_NCDESTROY).
    for (auto handle : native->windows)
        if (::IsWindow (handle))
            ::RemoveWindowSubclass (handle, &refuseSessionEnd, 1);

    native->windows.clear();

    if (native->reasonWindow != nullptr)
    {
        using Destroy = BOOL (WINAPI*) (HWND);

        if (auto destroy = user32Function<Destroy> ("ShutdownBlockReasonDestroy"))
            destroy (native->reasonWindow);

        native->reasonWindow = nullptr;
    }

    ::SetThreadExecutionState (ES_CONTINUOUS);
    holding = false;
}

#else

struct SessionEndGuard::Native
{
};

SessionEndGuard::SessionEndGuard (std::function<bool()> isBusyToUse, std::function<void()> onForcedEndToUse)
    : isBusy (std::move (isBusyToUse))
    , onForcedEnd (std::move (onForcedEndToUse))
{
}

SessionEndGuard::~SessionEndGuard() = default;

void SessionEndGuard::hold (juce::Component&) {}

void SessionEndGuard::timerCallback() {}

void SessionEndGuard::guardNewWindows() {}

void SessionEndGuard::release() {}

#endif
