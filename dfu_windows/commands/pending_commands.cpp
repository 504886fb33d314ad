// Commands that are not built yet. Each is removed from here as it lands in its own file.
#include <cstdio>

#include "commands.h"

// Gives eleven commands one shared answer: a line on stderr and -1, the same number as
// COMMAND_FAILED. The stubs leave their parameters unnamed because they use neither the device nor
// the arguments, so no transfer takes place. Their signatures must match the declarations in
// commands.h, since callers reach them through that header.
static int __not_supported()
{
    // The message goes to stderr, which keeps stdout free for callers that capture a dump or a
    // value.
    fprintf(stderr, "Not supported at this time.\n");
    return -1;
}

int execute_erase(dfu_device*, programmer_arguments*) { return __not_supported(); }
int execute_flash_normal(dfu_device*, programmer_arguments*) { return __not_supported(); }
int execute_flash_eeprom(dfu_device*, programmer_arguments*) { return __not_supported(); }
int execute_flash_user_page(dfu_device*, programmer_arguments*) { return __not_supported(); }
int execute_get(dfu_device*, programmer_arguments*) { return __not_supported(); }
int execute_getfuse(dfu_device*, programmer_arguments*) { return __not_supported(); }
int execute_setfuse(dfu_device*, programmer_arguments*) { return __not_supported(); }
int execute_configure(dfu_device*, programmer_arguments*) { return __not_supported(); }
int execute_dump_normal(dfu_device*, programmer_arguments*) { return __not_supported(); }
int execute_dump_eeprom(dfu_device*, programmer_arguments*) { return __not_supported(); }
int execute_dump_user_page(dfu_device*, programmer_arguments*) { return __not_supported(); }
