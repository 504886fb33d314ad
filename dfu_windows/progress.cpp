// The live progress line, drawn with a carriage return over itself.
#include "progress.h"

#include <cstdio>

#include "engine_state.h"

namespace {

// The line's state lives in the engine's record, so that a new run starts without it.
engine_run_state::progress_state& line = engine.run.progress;

// A total of 0 counts as complete, which also avoids dividing by zero. Otherwise done is capped at
// the total and the result rounds down: 999 of 1000 is 99, and 300 of 200 is 100.
int __percent()
{
    if (0 == line.total)
        return 100;
    const uint64_t part = (line.done < line.total) ? line.done : line.total;
    return static_cast<int>(part * 100 / line.total);
}

void __draw(const bool force)
{
    const int percent = __percent();
    // Without force, a redraw needs a new percentage, so many small advances do not flood the
    // terminal.
    if (!force && line.drawn && (percent == line.shown))
        return;
    const uint64_t part = (line.done < line.total) ? line.done : line.total;
    // fprintf's count includes the carriage return, which takes no column, hence the 1 subtracted.
    const int length = fprintf(stderr, "\r%s: %llu/%llu bytes (%d%%)", line.label,
                               static_cast<unsigned long long>(part),
                               static_cast<unsigned long long>(line.total), percent) -
                       1;
    // A new total may make the line shorter than the one it covers.
    if (line.drawn && (length < line.width))
        fprintf(stderr, "%*s", line.width - length, "");
    // After padding, the blanks still occupy the old width, so the larger value is kept; a first
    // draw starts from its own length.
    line.width = line.drawn && (length < line.width) ? line.width : length;
    fflush(stderr);
    line.shown = percent;
    line.drawn = true;
}

void __notify()
{
    // The observer gets the uncapped done, which may exceed total, unlike the drawn line.
    if (nullptr != engine.observers.progress)
        engine.observers.progress(line.label, line.done, line.total,
                                  engine.observers.progress_context);
}

}  // namespace

void progress_set_observer(progress_observer observer, void* context)
{
    engine.observers.progress = observer;
    engine.observers.progress_context = context;
}

void progress_enable(const bool on)
{
    progress_end();
    line.enabled = on;
}

bool progress_enabled()
{
    return line.enabled;
}

void progress_begin(const char* what, const uint64_t bytes)
{
    // There is one line state, so beginning again ends an unfinished line; nested scopes would cut
    // off the outer one.
    progress_end();
    // tracking lets totals and advances reach the observer even with drawing off; active covers
    // only the drawn line.
    line.tracking = true;
    line.label = (nullptr != what) ? what : "";
    line.done = 0;
    line.total = bytes;
    __notify();
    if (!line.enabled)
        return;
    line.active = true;
    line.shown = -1;
    __draw(true);
}

void progress_total(const uint64_t bytes)
{
    if (!line.tracking || (bytes == line.total))
        return;
    line.total = bytes;
    __notify();
    // Forced, because the byte total changes on screen even when the percentage stays the same.
    if (line.active)
        __draw(true);
}

void progress_advance(const uint64_t bytes)
{
    if (!line.tracking)
        return;
    line.done += bytes;
    __notify();
    if (line.active)
        __draw(false);
}

void progress_end()
{
    line.tracking = false;
    if (!line.active)
        return;
    // Brings the line back if progress_break ended it, so the closing line feed follows a drawn
    // line.
    __draw(false);
    fputc('\n', stderr);
    line.active = false;
    line.drawn = false;
}

void progress_break()
{
    if (!line.active || !line.drawn)
        return;
    fputc('\n', stderr);
    // active stays set, so the next advance draws a fresh line, without padding and even at an
    // unchanged percentage.
    line.drawn = false;
}
