// One live progress line on stderr while a memory is erased, programmed or read.
#ifndef BRAKKA_PROGRESS_H
#define BRAKKA_PROGRESS_H

#include <cstdint>

// Told where a memory's work stands: at its start (0 done), and whenever bytes are done or the
// total is learnt. What a step achieved is its command's result, not the last call here.
typedef void (*progress_observer)(const char* what, uint64_t done, uint64_t total, void* context);

// From here on the progress also goes to observer (null: none), whether or not the line is
// drawn. Process-wide, like report_set_observer.
void progress_set_observer(progress_observer observer, void* context);

// Whether the line is drawn at all; the entry turns it on for a terminal without --quiet.
void progress_enable(const bool on);
// Returns whether it is on.
bool progress_enabled();

// Starts a line "what: done/total bytes (percent%)" at 0 bytes done.
void progress_begin(const char* what, const uint64_t total);
// The walk that does the work may learn the true total only once it has started.
void progress_total(const uint64_t total);
// Adds bytes done; redraws when the percentage moves. A no-op without a line.
void progress_advance(const uint64_t bytes);
// Finishes the line with a line feed and forgets it.
void progress_end();
// Another message is about to go to stderr: end the drawn line so that it starts on its own.
void progress_break();

// Ends the line whichever way a command leaves.
struct progress_scope {
    progress_scope(const char* what, const uint64_t total)
    {
        progress_begin(what, total);
    }
    ~progress_scope()
    {
        progress_end();
    }
    progress_scope(const progress_scope&) = delete;
    progress_scope& operator=(const progress_scope&) = delete;
};

#endif
