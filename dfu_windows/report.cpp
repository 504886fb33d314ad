// The user's messages of the engine, to stderr and to whoever listens in.
#include "report.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

#include "engine_state.h"
#include "platform_file.h"

void report_set_observer(report_observer observer, void* context)
{
    engine.observers.report = observer;
    engine.observers.report_context = context;
}

namespace {

void __report(const report_kind kind, const char* format, va_list va_args)
{
    va_list copy;
    // Formatting uses up a va_list, so the measuring pass runs on a copy and va_args stays fresh
    // for the second vsnprintf.
    va_copy(copy, va_args);
    const int length = vsnprintf(nullptr, 0, format, copy);
    va_end(copy);

    // A format error ends the report here: neither stderr nor the observer gets anything.
    if (length < 0)
        return;

    // vsnprintf returns the length without the terminating null, so "abc" measures 3 and needs a
    // buffer of 4.
    std::vector<char> text(static_cast<size_t>(length) + 1);
    vsnprintf(text.data(), text.size(), format, va_args);

    platform_write_text(stderr, text.data());
    if (nullptr != engine.observers.report)
        engine.observers.report(text.data(), kind, engine.observers.report_context);
}

}  // namespace

void report_printf(const char* format, ...)
{
    va_list va_args;
    va_start(va_args, format);
    __report(REPORT_MESSAGE, format, va_args);
    va_end(va_args);
}

void report_note(const char* format, ...)
{
    va_list va_args;
    va_start(va_args, format);
    __report(REPORT_NOTE, format, va_args);
    va_end(va_args);
}
