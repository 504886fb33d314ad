// What the engine tells the user: one place that writes it to stderr, so that a program
// running the engine in its own process (the updater) can also keep it.
#ifndef BRAKKA_REPORT_H
#define BRAKKA_REPORT_H

// What a report is: a note on the way (a greeting, a step begun, a count), or a message that
// tells something went wrong or must be done.
enum report_kind : int {
    REPORT_NOTE = 0,
    REPORT_MESSAGE = 1,
};

// Receives each piece of text as it is written to stderr; a line may come in several pieces.
typedef void (*report_observer)(const char* text, report_kind kind, void* context);

// From here on every report also goes to observer (null: none). Process-wide; the caller
// sets it on the thread that runs the engine, between runs.
void report_set_observer(report_observer observer, void* context);

// Write the formatted text to stderr (and to the observer): a message, or a note.
void report_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void report_note(const char* format, ...) __attribute__((format(printf, 1, 2)));

#endif
