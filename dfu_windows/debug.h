// Leveled diagnostics for the programming engine.
#ifndef BRAKKA_DEBUG_H
#define BRAKKA_DEBUG_H

// Process-wide threshold: a message prints when its level is below it.
// Set only by "--debug"; survives across engine calls in one process (engine_state.h).
extern int& debug_level;

// Writes "file:line: " and the formatted message to stderr when level < debug_level.
// The function name is accepted for call-site symmetry but never printed.
void debug_message(const char* file, const char* function, const int line, const int level,
                   const char* format, ...) __attribute__((format(printf, 5, 6)));

#define DEBUG_MESSAGE(level, ...) debug_message(__FILE__, __func__, __LINE__, (level), __VA_ARGS__)

#endif
