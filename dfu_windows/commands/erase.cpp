// erase: the whole application flash, then a blank check of it.
#include "../atmel/atmel.h"
#include "command_support.h"
#include "commands.h"

int execute_erase(dfu_device* device, programmer_arguments* args)
{
    DEBUG_MESSAGE(40, "erase %d bytes\n", args->app_high - args->app_low + 1);

    const int result = atmel_erase_flash(device, ATMEL_ERASE_ALL);
    if (0 != result) {
        return result;
    }

    // The blank check runs even with --suppress-validation: it is the only proof the erase
    // reached every page.
    return atmel_blank_check(device, args->app_low, args->app_high);
}
