#include "QuitSignals.h"

#include <juce_events/juce_events.h>

#if JUCE_LINUX || JUCE_BSD

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <unistd.h>

namespace
{
    // A self-pipe: writing to it is all a handler may safely do.
    int wakeFds[2] = { -1, -1 };
    std::function<void()> handler;

    extern "C" void onQuitSignal (int)
    {
        const int saved = errno;
        const char byte = 1;
        [[maybe_unused]] const auto n = ::write (wakeFds[1], &byte, 1);  // a full pipe already wakes
        errno = saved;
    }

    void drain (int fd)
    {
        char bytes[64];
        while (::read (fd, bytes, sizeof bytes) > 0)
        {
        }

        // A copy: the callback may well remove the handler.
        if (auto callback = handler)
            callback();
    }

    bool setAction (void (*action) (int))
    {
        struct sigaction sa
        {
        };
        sa.sa_handler = action;
        sigemptyset (&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        return ::sigaction (SIGTERM, &sa, nullptr) == 0 && ::sigaction (SIGHUP, &sa, nullptr) == 0;
    }
}

bool QuitSignals::install (std::function<void()> onSignal)
{
    if (wakeFds[0] < 0 && ::pipe2 (wakeFds, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;

    handler = std::move (onSignal);
    juce::LinuxEventLoop::registerFdCallback (wakeFds[0], &drain);
    return setAction (&onQuitSignal);
}

void QuitSignals::remove()
{
    setAction (SIG_DFL);

    // The pipe stays: a handler already running may still write to it.
    if (wakeFds[0] >= 0)
        juce::LinuxEventLoop::unregisterFdCallback (wakeFds[0]);

    handler = nullptr;
}

#else

bool QuitSignals::install (std::function<void()>)
{
    return false;
}

void QuitSignals::remove() {}

#endif
