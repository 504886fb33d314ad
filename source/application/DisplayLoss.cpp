#include "DisplayLoss.h"

#include <juce_core/juce_core.h>

#if JUCE_LINUX || JUCE_BSD

#include <cstdio>

#include <dlfcn.h>
#include <unistd.h>

namespace
{
    // Xlib's types, without its header: the framework loads libX11 at run time, and so do we.
    using IOErrorHandler = int (*) (void* display);
    using SetIOErrorHandler = IOErrorHandler (*) (IOErrorHandler);

    std::function<int()> lostHandler;
    IOErrorHandler frameworkHandler = nullptr;

    int onDisplayLost (void* display)
    {
        // The framework's own handler only asks its message loop to stop.
        if (frameworkHandler != nullptr)
            frameworkHandler (display);

        const int code = lostHandler ? lostHandler() : 1;
        std::fflush (stderr);
        // exit() would run the destructors of a GUI whose display is gone; everything that
        // mattered has been finished and written by now.
        ::_exit (code);
    }
}

bool DisplayLoss::install (std::function<int()> onLost)
{
    // The framework's libX11, never a second copy: the handler is that library's global.
    void* x11 = ::dlopen ("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);

    if (x11 == nullptr)
        return false;

    auto setHandler = reinterpret_cast<SetIOErrorHandler> (::dlsym (x11, "XSetIOErrorHandler"));
    ::dlclose (x11);  // still loaded by the framework

    if (setHandler == nullptr)
        return false;

    lostHandler = std::move (onLost);
    frameworkHandler = setHandler (&onDisplayLost);
    return true;
}

#else

bool DisplayLoss::install (std::function<int()>)
{
    return false;
}

#endif
