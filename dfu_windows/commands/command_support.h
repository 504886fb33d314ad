// Small helpers shared by the command functions.
#ifndef BRAKKA_COMMAND_SUPPORT_H
#define BRAKKA_COMMAND_SUPPORT_H

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "../engine_common.h"
#include "../progress.h"
#include "../report.h"

// A failure is told twice: in detail to the diagnostics, and once to the user, on a line of
// its own when a progress line is showing.
#define COMMAND_FAILURE(...)                                                                       \
    do {                                                                                           \
        DEBUG_MESSAGE(COMMAND_DEBUG, __VA_ARGS__);                                                 \
        progress_break();                                                                          \
        report_printf(__VA_ARGS__);                                                                \
    } while (0)

// Owns memory that came from malloc/calloc (the HEX reader's images, our read-back buffers).
struct command_free_deleter {
    void operator()(void* p) const
    {
        free(p);
    }
};
template <typename T> using command_c_ptr = std::unique_ptr<T, command_free_deleter>;

// Returns a zeroed buffer of size bytes; never a null pointer for size 0, so that a null
// result always means the allocation failed.
inline command_c_ptr<unsigned char> command_alloc_bytes(const size_t size)
{
    return command_c_ptr<unsigned char>(static_cast<unsigned char*>(calloc(size ? size : 1, 1)));
}

// Starts a command's output: an error an earlier command left on stdout is that command's.
void __command_start_stdout();
// Writes bytes to stdout. Returns COMMAND_OK, or COMMAND_FAILED (reported) when the output is
// lost.
int __command_write_stdout(const void* data, const size_t length);
// Flushes stdout. Returns COMMAND_OK, or COMMAND_FAILED (reported) when what was printed could
// not be delivered.
int __command_flush_stdout();

#endif
