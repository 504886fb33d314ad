// The application tests in the sanitizer build keep libX11 loaded to the end of the process.
// JUCE loads libX11 itself and unloads it at exit; what libX11 keeps for the life of the process
// (the locale tables a window's title or a key press goes through) then hangs from nothing and
// would be reported as leaked. The end-to-end runs preload it for the same reason
// (FLASHKEEL_KEEP_LOADED).
#if defined(__SANITIZE_ADDRESS__)

#include <dlfcn.h>

namespace
{
    [[maybe_unused]] void* const keptX11 = dlopen ("libX11.so.6", RTLD_NOW | RTLD_NODELETE);
}

extern "C" const char* __ubsan_default_options()
{
    return "halt_on_error=1:print_stacktrace=1";
}

#endif
