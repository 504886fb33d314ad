// The engine's entry: parse, find the device, run one command, release and close.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "../atmel/atmel.h"
#include "../debug.h"
#include "commands.h"

// Starting or resetting the chip makes a real bootloader leave the bus, so the handle may
// already be dead when we let go of it; that is the command working, not failing.
static bool __device_left_as_expected(const command_code command, const int result)
{
    return ((com_start_app == command) || (com_reset == command)) && (-ENODEV == result);
}

int execute_command(dfu_device* device, programmer_arguments* args)
{
    device->type = args->device_type;

    switch (args->command) {
        case com_erase:
            return execute_erase(device, args);
        case com_flash:
            return execute_flash_normal(device, args);
        case com_user:
            return execute_flash_user_page(device, args);
        case com_eflash:
            return execute_flash_eeprom(device, args);
        case com_configure:
            return execute_configure(device, args);
        case com_get:
            return execute_get(device, args);
        case com_getfuse:
            return execute_getfuse(device, args);
        case com_dump:
            return execute_dump_normal(device, args);
        case com_edump:
            return execute_dump_eeprom(device, args);
        case com_udump:
            return execute_dump_user_page(device, args);
        case com_setfuse:
            return execute_setfuse(device, args);
        case com_start_app:
            return atmel_start_app(device);
        case com_reset:
            return atmel_reset(device);
        default:
            fprintf(stderr, "Not supported at this time.\n");
            return -1;
    }
}

int programmer_main(int argc, char** argv)
{
    fprintf(stderr, "Hello World!\n");

    usb_init();

    programmer_arguments args;
    dfu_device device;
    memset(&args, 0, sizeof(args));
    memset(&device, 0, sizeof(device));

    int retval = 0;

    if (0 != parse_arguments(&args, argc, argv)) {
        retval = 1;
        goto done;
    }

    if (com_version == args.command)
        return 0;

    // A file that cannot be flashed must not cost a running device its application.
    if (0 != flash_input_load(&args)) {
        retval = -1;
        goto done;
    }

    if (200 <= debug_level)
        usb_set_debug(debug_level);

    if (nullptr == dfu_device_init(args.vendor_id, args.chip_id, &device, args.abort_first,
                                   args.require_dfu_class)) {
        retval = 2;
        goto done;
    }

    retval = execute_command(&device, &args);

done:
    if (nullptr != device.handle) {
        const int released = usb_release_interface(device.handle, device.interface);
        if ((0 != released) && !__device_left_as_expected(args.command, released))
            retval = 4;

        const int closed = usb_close(device.handle);
        if ((0 != closed) && !__device_left_as_expected(args.command, closed))
            retval = 5;

        device.handle = nullptr;
    }

    flash_input_release(&args);
    return retval;
}
