// erase: the whole application flash, then a blank check of it.
#include <cstdio>
#include <cstring>

#include "../atmel/atmel.h"
#include "../progress.h"
#include "command_support.h"
#include "commands.h"

namespace {

// A failed transfer in words. libusb-win32 reports its time-out as 116, whatever the C library
// calls ETIMEDOUT, and the Windows C library has no words for that number.
const char* __transfer_error_words(const int error)
{
#ifdef _WIN32
    if (116 == error)
        return "Connection timed out";
#endif
    return strerror(error);
}

// Says which step failed and what the bootloader made of it; the result passes on unchanged.
int __erase_step_failed(const char* step, const int result)
{
    const int transfer = atmel_status_transfer_error();
    if (DFU_STATUS_ERROR_UNKNOWN == result && 0 != transfer) {
        COMMAND_FAILURE("%s failed: its status could not be read after %d tries: %s.\n", step,
                        atmel_status_polls(), __transfer_error_words(-transfer));
    } else if (result > 0) {
        COMMAND_FAILURE("%s failed: the bootloader reports %s.\n", step, dfu_status_name(result));
    } else {
        COMMAND_FAILURE("%s failed: no status from the bootloader.\n", step);
    }
    return result;
}

}  // namespace

int execute_erase(dfu_device* device, programmer_arguments* args)
{
    DEBUG_MESSAGE(COMMAND_DEBUG, "erase %d bytes\n", args->app_high - args->app_low + 1);

    // The chip erases in one go; the line moves as the blank check covers the pages.
    progress_scope progress("Erasing", static_cast<uint64_t>(args->app_high - args->app_low + 1));

    const int result = atmel_erase_flash(device, ATMEL_ERASE_ALL);
    if (0 != result) {
        return __erase_step_failed("Erase", result);
    }

    // The blank check runs even with --suppress-validation: it is the only proof the erase
    // reached every page.
    const int blank = atmel_blank_check(device, args->app_low, args->app_high);
    if (0 != blank) {
        return __erase_step_failed("Blank check", blank);
    }
    return COMMAND_OK;
}
