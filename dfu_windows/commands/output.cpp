// Delivery of command output on stdout, checked so that lost output is never a success.
#include <cstdio>

#include "command_support.h"
#include "commands.h"

void __command_start_stdout()
{
    // The stream's error flag sticks until cleared; each command answers for its own output.
    clearerr(stdout);
}

int __command_flush_stdout()
{
    if (0 != fflush(stdout) || ferror(stdout)) {
        COMMAND_FAILURE("Error writing to standard output.\n");
        return COMMAND_FAILED;
    }
    return COMMAND_OK;
}

int __command_write_stdout(const void* data, const size_t length)
{
    if (length > 0 && length != fwrite(data, 1, length, stdout)) {
        COMMAND_FAILURE("Error writing to standard output.\n");
        return COMMAND_FAILED;
    }
    return COMMAND_OK;
}
