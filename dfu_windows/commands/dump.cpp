// dump, dump-eeprom and dump-user: a memory read back and written raw to stdout.
#include <cstdio>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "../atmel/atmel.h"
#include "../progress.h"
#include "../report.h"
#include "command_support.h"
#include "commands.h"

namespace {

// Reads [start, end) of one memory and writes fill bytes of 0xFF, then the memory, to stdout.
int __dump_memory(dfu_device* device, const int32_t size, const uint32_t start, const uint32_t end,
                  const int eeprom, const int user, const int32_t fill)
{
    const unsigned long request = size > 0 ? static_cast<unsigned long>(size) : 0UL;
    command_c_ptr<unsigned char> buffer = command_alloc_bytes(request);
    if (!buffer) {
        report_printf("Request for %lu bytes of memory failed.\n", request);
        return COMMAND_FAILED;
    }

    DEBUG_MESSAGE(COMMAND_DEBUG, "dump %d bytes\n", size);

    int count = 0;
    {
        progress_scope progress("Reading", request);
        count = atmel_read_flash(device, start, end, buffer.get(), request, eeprom, user);
    }
    if (size <= 0 || count != size) {
        report_printf("Request for %lu bytes of memory failed.\n", request);
        return COMMAND_FAILED;
    }

    __command_start_stdout();

#ifdef _WIN32
    // Raw bytes: no newline translation.
    _setmode(_fileno(stdout), _O_BINARY);
#endif

    if (fill > 0) {
        const std::vector<unsigned char> erased(static_cast<size_t>(fill), 0xFF);
        if (0 != __command_write_stdout(erased.data(), erased.size())) {
            return COMMAND_FAILED;
        }
    }
    if (0 != __command_write_stdout(buffer.get(), request)) {
        return COMMAND_FAILED;
    }
    return __command_flush_stdout();
}

}  // namespace

int execute_dump_normal(dfu_device* device, programmer_arguments* args)
{
    // With the bootloader at the bottom the output still starts at address 0 of the flash,
    // the bootloader area shown erased, so the dump lines up with the whole chip.
    const int32_t fill = 0 == args->boot_at_top ? args->boot_high + 1 : 0;
    return __dump_memory(device, args->app_high - args->app_low + 1, args->app_low,
                         args->app_high + 1, 0, 0, fill);
}

int execute_dump_eeprom(dfu_device* device, programmer_arguments* args)
{
    return __dump_memory(device, args->eeprom_size, 0, args->eeprom_size, 1, 0, 0);
}

int execute_dump_user_page(dfu_device* device, programmer_arguments* args)
{
    return __dump_memory(device, args->flash_page, 0, args->flash_page, 0, 1, 0);
}
