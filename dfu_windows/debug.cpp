// Leveled diagnostics: one threshold for the whole process.
#include "debug.h"

#include <cstdarg>
#include <cstdio>

#include "progress.h"

// Filters by level, then writes the prefix and the formatted text separately, after
// progress_break(). Equality is silent: with debug_level 100, a level 100 message is dropped.
void debug_message(const char* file, const char* /*function*/, const int line, const int level,
                   const char* format, ...)
{
    if (level >= debug_level)
        return;

    progress_break();

    fprintf(stderr, "%s:%d: ", (nullptr != file) ? file : "(null)", line);

    if (nullptr == format)
        return;

    va_list va_args;
    va_start(va_args, format);
    vfprintf(stderr, format, va_args);
    va_end(va_args);
}
