// The live progress line, drawn with a carriage return over itself.
#include "progress.h"

#include <cstdio>

namespace {

bool enabled = false;
bool active = false;
bool drawn = false;  // the cursor stands at the end of a drawn line
const char* label = "";
uint64_t done = 0;
uint64_t total = 0;
int shown = -1;  // percentage on screen, -1: nothing yet
int width = 0;   // characters of the line on screen

int __percent()
{
    if (0 == total)
        return 100;
    const uint64_t part = (done < total) ? done : total;
    return static_cast<int>(part * 100 / total);
}

void __draw(const bool force)
{
    const int percent = __percent();
    if (!force && drawn && (percent == shown))
        return;
    const uint64_t part = (done < total) ? done : total;
    const int length = fprintf(stderr, "\r%s: %llu/%llu bytes (%d%%)", label,
                               static_cast<unsigned long long>(part),
                               static_cast<unsigned long long>(total), percent) -
                       1;
    // A new total may make the line shorter than the one it covers.
    if (drawn && (length < width))
        fprintf(stderr, "%*s", width - length, "");
    width = drawn && (length < width) ? width : length;
    fflush(stderr);
    shown = percent;
    drawn = true;
}

}  // namespace

void progress_enable(const bool on)
{
    progress_end();
    enabled = on;
}

bool progress_enabled()
{
    return enabled;
}

void progress_begin(const char* what, const uint64_t bytes)
{
    progress_end();
    if (!enabled)
        return;
    active = true;
    label = (nullptr != what) ? what : "";
    done = 0;
    total = bytes;
    shown = -1;
    __draw(true);
}

void progress_total(const uint64_t bytes)
{
    if (!active || (bytes == total))
        return;
    total = bytes;
    __draw(true);
}

void progress_advance(const uint64_t bytes)
{
    if (!active)
        return;
    done += bytes;
    __draw(false);
}

void progress_end()
{
    if (!active)
        return;
    __draw(false);
    fputc('\n', stderr);
    active = false;
    drawn = false;
}

void progress_break()
{
    if (!active || !drawn)
        return;
    fputc('\n', stderr);
    drawn = false;
}
