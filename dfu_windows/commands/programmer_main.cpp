// The engine's entry: parse, find the device, run one command, release and close.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "../atmel/atmel.h"
#include "../debug.h"
#include "../dfu/dfu_bus.h"
#include "../engine_state.h"
#include "../progress.h"
#include "../report.h"
#include "command_support.h"
#include "commands.h"

#ifndef BRAKKA_VERSION
#define BRAKKA_VERSION "unknown"
#endif

// How often --wait looks at the bus.
#define WAIT_POLL_MILLISECONDS 200

// Starting or resetting the chip makes a real bootloader leave the bus, so the handle may
// already be dead when we let go of it; that is the command working, not failing. libusb-win32
// has no code of its own for a device that has gone (it answers -EIO, as for most failures).
static bool __device_left_as_expected(const command_code command, const int result)
{
    if ((com_start_app != command) && (com_reset != command))
        return false;
#ifdef _WIN32
    return result < 0;
#else
    return -ENODEV == result;
#endif
}

static bool __stderr_is_terminal()
{
#ifdef _WIN32
    return 0 != _isatty(_fileno(stderr));
#else
    return 1 == isatty(fileno(stderr));
#endif
}

static const char* __target_name(const programmer_arguments* args)
{
    for (const target_mapping* row = target_map; nullptr != row->name; row++) {
        if (args->target == row->target_id)
            return row->name;
    }
    return "(unknown)";
}

// --list: one line per bootloader that some target of the table fits, on stdout; with ports,
// each line starts with the port the device sits in ("-" where that is not known).
static int __list_bootloaders(const bool ports)
{
    usb_find_busses();
    usb_find_devices();

    int found = 0;
    for (struct usb_bus* bus = usb_get_busses(); nullptr != bus; bus = bus->next) {
        for (struct usb_device* dev = bus->devices; nullptr != dev; dev = dev->next) {
            const uint16_t vendor = dev->descriptor.idVendor;
            const uint16_t product = dev->descriptor.idProduct;
            bool listed = false;
            for (const target_mapping* row = target_map; nullptr != row->name; row++) {
                if ((vendor != row->vendor_id) || (product != row->chip_id))
                    continue;
                if (!listed) {
                    char name[DFU_BUS_NAME_LENGTH];
                    if (ports)
                        printf("%s ", dfu_bus_port(dev, name, sizeof(name)) ? name : "-");
                    dfu_bus_device_name(dev, name, sizeof(name));
                    printf("%s %04x:%04x", name, vendor, product);
                    listed = true;
                }
                printf(" %s", row->name);
            }
            if (listed) {
                printf("\n");
                found++;
            }
        }
    }

    if (0 == found)
        report_printf("No Atmel DFU bootloader found.\n");
    return __command_flush_stdout();
}

// --help, --version, --list and --list --ports stand alone, before the greeting; anywhere else
// they are words like any other, which the parser rejects. Returns -1 when argv is none of them.
static int __stand_alone_option(const int argc, char** argv)
{
    if ((3 == argc) && (nullptr != argv) && (nullptr != argv[1]) && (nullptr != argv[2]) &&
        (((0 == strcmp(argv[1], "--list")) && (0 == strcmp(argv[2], "--ports"))) ||
         ((0 == strcmp(argv[1], "--ports")) && (0 == strcmp(argv[2], "--list"))))) {
        usb_init();
        return (COMMAND_OK == __list_bootloaders(true)) ? PROGRAMMER_EXIT_OK
                                                        : PROGRAMMER_EXIT_FAILED;
    }
    if ((2 != argc) || (nullptr == argv) || (nullptr == argv[1]))
        return -1;

    if (0 == strcmp(argv[1], "--help")) {
        print_usage_to(stdout);
        return (COMMAND_OK == __command_flush_stdout()) ? PROGRAMMER_EXIT_OK
                                                        : PROGRAMMER_EXIT_FAILED;
    }
    if (0 == strcmp(argv[1], "--version")) {
        printf("brakka %s\n", BRAKKA_VERSION);
        return (COMMAND_OK == __command_flush_stdout()) ? PROGRAMMER_EXIT_OK
                                                        : PROGRAMMER_EXIT_FAILED;
    }
    if (0 == strcmp(argv[1], "--list")) {
        usb_init();
        return (COMMAND_OK == __list_bootloaders(false)) ? PROGRAMMER_EXIT_OK
                                                         : PROGRAMMER_EXIT_FAILED;
    }
    return -1;
}

// The device --device names, in words: "001:004" or "port 1-1.3".
static const char* __chosen_device(const programmer_arguments* args, char* text, const size_t size)
{
    if ('\0' != args->device_port[0])
        snprintf(text, size, "port %s", args->device_port);
    else
        snprintf(text, size, "%s:%s", args->device_bus, args->device_file);
    return text;
}

// --wait: polls the bus until the bootloader is there; false when the time ran out.
static bool __wait_for_bootloader(const programmer_arguments* args)
{
    if (0 < dfu_bus_count(args->vendor_id, args->chip_id))
        return true;

    char where[DFU_BUS_NAME_LENGTH + 8] = "";
    if (dfu_bus_selection_active()) {
        char chosen[DFU_BUS_NAME_LENGTH];
        snprintf(where, sizeof(where), " at %s", __chosen_device(args, chosen, sizeof(chosen)));
    }

    report_note("Waiting up to %d s for the %s bootloader (%04x:%04x)%s.\n", args->wait_seconds,
                __target_name(args), args->vendor_id, args->chip_id, where);

    using clock = std::chrono::steady_clock;
    const clock::time_point deadline = clock::now() + std::chrono::seconds(args->wait_seconds);
    while (clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(WAIT_POLL_MILLISECONDS));
        if (0 < dfu_bus_count(args->vendor_id, args->chip_id))
            return true;
    }

    report_printf("No %s bootloader (%04x:%04x)%s appeared within %d s.\n", __target_name(args),
                  args->vendor_id, args->chip_id, where, args->wait_seconds);
    return false;
}

// Why discovery came back empty-handed, when the user can do something about it.
static void __explain_missing_device(const programmer_arguments* args)
{
    if (dfu_access_denied()) {
        report_printf(
            "Access to %s (%04x:%04x) was denied: this user may not write to the device.\n",
            dfu_access_denied_name(), args->vendor_id, args->chip_id);
        report_printf("Install the brakka package, or the udev rule "
                      "packaging/70-flashkeel-dfu.rules (see the README), "
                      "then unplug the device and plug it in again.\n");
        return;
    }

    const char* failed = dfu_bus_failed_name();
    const int reason = dfu_bus_failed_result();
    switch (dfu_bus_failed_step()) {
        case DFU_STEP_OPEN:
            if (0 != reason)
                report_printf("Device %s could not be opened: %s.\n", failed, strerror(reason));
            else
                report_printf("Device %s could not be opened.\n", failed);
            return;
        case DFU_STEP_CONFIGURE:
            report_printf("Device %s refused its configuration: %s.\n", failed, strerror(reason));
            return;
        case DFU_STEP_CLAIM:
            if (EBUSY == reason)
                report_printf("Device %s is busy: another program has claimed it.\n", failed);
            else
                report_printf("Device %s refused the claim of its DFU interface: %s.\n", failed,
                              strerror(reason));
            return;
        case DFU_STEP_IDLE:
            report_printf("Device %s did not become idle (dfuIDLE, status OK) after %d tries.\n",
                          failed, reason);
            return;
        case DFU_STEP_NONE:
            break;
    }

    if (!dfu_bus_selection_active()) {
        report_printf("No %s bootloader (%04x:%04x) found.\n", __target_name(args), args->vendor_id,
                      args->chip_id);
        return;
    }

    // The bus as discovery left it; no rescan, so that a device gone since is not invented.
    char chosen[DFU_BUS_NAME_LENGTH];
    __chosen_device(args, chosen, sizeof(chosen));
    for (struct usb_bus* bus = usb_get_busses(); nullptr != bus; bus = bus->next) {
        for (struct usb_device* dev = bus->devices; nullptr != dev; dev = dev->next) {
            if (!dfu_bus_is_chosen(dev))
                continue;
            if ((args->vendor_id != dev->descriptor.idVendor) ||
                (args->chip_id != dev->descriptor.idProduct)) {
                report_printf("Device %s is %04x:%04x, not the %s bootloader (%04x:%04x).\n",
                              chosen, dev->descriptor.idVendor, dev->descriptor.idProduct,
                              __target_name(args), args->vendor_id, args->chip_id);
            }
            return;
        }
    }
    report_printf("Device %s not found.\n", chosen);
}

// A device followed through a reset may come back under another number: say which.
static void __note_reset_name(const struct usb_device* used)
{
    const char* before = dfu_bus_name_before_reset();
    char after[DFU_BUS_NAME_LENGTH];
    dfu_bus_device_name(used, after, sizeof(after));
    if (('\0' != before[0]) && (0 != strcmp(before, after)))
        report_note("Device %s was reset and came back as %s.\n", before, after);
}

// With several fitting devices and none chosen the first one on the bus is used; say which,
// and how to choose another.
static void __note_other_devices(const programmer_arguments* args, const struct usb_device* used)
{
    if (dfu_bus_selection_active())
        return;

    int others = 0;
    for (struct usb_bus* bus = usb_get_busses(); nullptr != bus; bus = bus->next) {
        for (struct usb_device* dev = bus->devices; nullptr != dev; dev = dev->next) {
            if ((dev == used) || (args->vendor_id != dev->descriptor.idVendor) ||
                (args->chip_id != dev->descriptor.idProduct))
                continue;
            char name[DFU_BUS_NAME_LENGTH];
            if (0 == others) {
                dfu_bus_device_name(used, name, sizeof(name));
                report_note("Several %s bootloaders are on the bus; using %s, not",
                            __target_name(args), name);
            }
            dfu_bus_device_name(dev, name, sizeof(name));
            report_note("%s %s", (0 == others) ? "" : ",", name);
            others++;
        }
    }
    if (0 != others)
        report_note(". Choose one with --device BUS:DEVICE.\n");
}

int programmer_access_denied()
{
    return dfu_access_denied() ? 1 : 0;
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
        case com_reset: {
            const bool start = (com_start_app == args->command);
            const int result = start ? atmel_start_app(device) : atmel_reset(device);
            if (ATMEL_OK != result)
                report_printf("The bootloader did not %s (%s).\n",
                              start ? "start the application" : "reset the chip",
                              (ATMEL_ERR_SEND == result) ? "the command was not taken"
                                                         : "it did not finish the command");
            return result;
        }
        default:
            report_printf("Not supported at this time.\n");
            return COMMAND_FAILED;
    }
}

int programmer_main(int argc, char** argv)
{
    // Nothing of a previous run in this process may choose, draw or explain this one.
    engine_state_reset();

    const int stand_alone = __stand_alone_option(argc, argv);
    if (0 <= stand_alone)
        return stand_alone;

    report_note("Hello World!\n");

    usb_init();

    programmer_arguments args;
    dfu_device device;
    memset(&args, 0, sizeof(args));
    memset(&device, 0, sizeof(device));

    int retval = PROGRAMMER_EXIT_OK;

    if (ARGUMENTS_OK != parse_arguments(&args, argc, argv)) {
        retval = PROGRAMMER_EXIT_USAGE;
        goto done;
    }

    if (com_version == args.command)
        return PROGRAMMER_EXIT_OK;

    // A file that cannot be flashed must not cost a running device its application.
    if (COMMAND_OK != flash_input_load(&args)) {
        retval = COMMAND_FAILED;
        goto done;
    }

    if (200 <= debug_level)
        usb_set_debug(debug_level);

    if ('\0' != args.device_port[0])
        dfu_bus_select_port(args.device_port);
    else
        dfu_bus_select(args.device_bus, args.device_file);
    progress_enable((0 == args.quiet) && __stderr_is_terminal());

    if ((0 != args.wait) && !__wait_for_bootloader(&args)) {
        retval = PROGRAMMER_EXIT_NO_DEVICE;
        goto done;
    }

    {
        const struct usb_device* used = dfu_device_init(args.vendor_id, args.chip_id, &device,
                                                        args.abort_first, args.require_dfu_class);
        if (nullptr == used) {
            __explain_missing_device(&args);
            retval = PROGRAMMER_EXIT_NO_DEVICE;
            goto done;
        }
        __note_reset_name(used);
        __note_other_devices(&args, used);
    }

    retval = execute_command(&device, &args);

done:
    progress_enable(false);
    dfu_bus_select(nullptr, nullptr);

    if (nullptr != device.handle) {
        // Told in a line of its own; a command that failed already keeps its own code, which
        // says more than the lost device behind it.
        const int released = usb_release_interface(device.handle, device.interface);
        if ((0 != released) && !__device_left_as_expected(args.command, released)) {
            report_printf("The device could not be released at the end: %s.\n",
                          strerror((released < 0) ? -released : released));
            if (PROGRAMMER_EXIT_OK == retval)
                retval = PROGRAMMER_EXIT_RELEASE;
        }

        const int closed = usb_close(device.handle);
        if ((0 != closed) && !__device_left_as_expected(args.command, closed)) {
            report_printf("The device could not be closed at the end: %s.\n",
                          strerror((closed < 0) ? -closed : closed));
            if (PROGRAMMER_EXIT_OK == retval)
                retval = PROGRAMMER_EXIT_CLOSE;
        }

        device.handle = nullptr;
    }

    flash_input_release(&args);
    return retval;
}
