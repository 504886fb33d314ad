// get, getfuse, setfuse and configure: the identification, configuration and fuse bytes.
#include <cstdio>

#include "../atmel/atmel.h"
#include "../report.h"
#include "command_support.h"
#include "commands.h"

namespace {

// Each command here takes a name code already parsed into the arguments and reports trouble on
// stderr or through the report functions. The two reading commands fetch the complete set of
// values from the device first, then use the code as an index into a table whose rows pair a
// struct member with its label, and print that one value through a shared helper. The two writing
// commands check the device type before sending anything. A fuse write counts as done only once
// the fuse reads back as expected, while a configuration write rests on the result of the write
// call. Table rows must stay in the order of the name codes.
struct config_entry {
    int16_t atmel_config_info::*field;
    const char* label;
    bool only_8051;
};

// Indexed by the get name code.
const config_entry config_entries[] = {
    { &atmel_config_info::bootloader_version, "Bootloader Version", false },
    { &atmel_config_info::id1, "Device boot ID 1", false },
    { &atmel_config_info::id2, "Device boot ID 2", false },
    { &atmel_config_info::bsb, "Boot Status Byte", true },
    { &atmel_config_info::sbv, "Software Boot Vector", true },
    { &atmel_config_info::ssb, "Software Security Byte", true },
    { &atmel_config_info::eb, "Extra Byte", true },
    { &atmel_config_info::manufacturer, "Manufacturer Code", false },
    { &atmel_config_info::family, "Family Code", false },
    { &atmel_config_info::product_name, "Product Name", false },
    { &atmel_config_info::product_revision, "Product Revision", false },
    { &atmel_config_info::hsb, "Hardware Security Byte", true },
};

struct fuse_entry {
    int32_t atmel_fuse_info::*field;
    const char* label;
    const char* name;
    int bits;  // a written value keeps only these low bits
};

// Indexed by the getfuse name code.
const fuse_entry fuse_entries[] = {
    { &atmel_fuse_info::lock, "Locked regions", "LOCK", 16 },
    { &atmel_fuse_info::epfl, "External Privileged Fetch Lock", "EPFL", 1 },
    { &atmel_fuse_info::bootprot, "Bootloader protected area", "BOOTPROT", 3 },
    { &atmel_fuse_info::bodlevel, "Brown-out detector trigger level", "BODLEVEL", 6 },
    { &atmel_fuse_info::bodhyst, "BOD Hysteresis enable", "BODHYST", 1 },
    { &atmel_fuse_info::boden, "BOD Enable", "BODEN", 2 },
    { &atmel_fuse_info::isp_bod_en, "ISP BOD enable", "ISP_BOD_EN", 1 },
    { &atmel_fuse_info::isp_io_cond_en, "ISP IO condition enable", "ISP_IO_COND_EN", 1 },
    { &atmel_fuse_info::isp_force, "ISP Force", "ISP_FORCE", 1 },
};

// Taking the array by reference lets the compiler supply N, so the range checks follow the tables
// when a row is added. A plain pointer would not compile here.
template <typename T, size_t N> constexpr int __entry_count(const T (&)[N])
{
    return static_cast<int>(N);
}

// The value line of get and getfuse; --quiet leaves only the number.
int __print_value(const programmer_arguments* args, const char* label, const int value)
{
    const bool quiet = 0 != args->quiet;
    __command_start_stdout();
    // Value 5 labelled "Extra Byte" prints as "Extra Byte: 0x05 (5)", or as "0x05 (5)" when quiet.
    // Output may still sit in the stream's buffer after this succeeds, so the flush below decides
    // the final result.
    if (fprintf(stdout, "%s%s0x%02x (%d)\n", quiet ? "" : label, quiet ? "" : ": ", value, value) <
        0) {
        COMMAND_FAILURE("Error writing to standard output.\n");
        return COMMAND_FAILED;
    }
    return __command_flush_stdout();
}

}  // namespace

int execute_get(dfu_device* device, programmer_arguments* args)
{
    atmel_config_info info;
    for (const config_entry& entry : config_entries) {
        // Minus one marks a field as not supplied. Whatever the read leaves untouched is then
        // reported as unavailable below instead of being printed as a number.
        info.*entry.field = -1;
    }

    const int result = atmel_read_config(device, &info);
    if (0 != result) {
        COMMAND_FAILURE("Error reading %s config information.\n", args->device_type_name);
        return result;
    }

    const int name = args->command_data.get.name;
    // The code is checked before it indexes the table: with twelve rows, 0 to 11 pass.
    if (name < 0 || name >= __entry_count(config_entries)) {
        report_printf("The requested device info is unavailable.\n");
        return COMMAND_UNAVAILABLE;
    }
    const config_entry& entry = config_entries[name];

    if (entry.only_8051 && DEVICE_8051 != args->device_type) {
        COMMAND_FAILURE("%s requires 8051 based controller\n", entry.label);
        return COMMAND_FAILED;
    }

    // Widening from int16_t keeps the sign, so the -1 mark survives, while byte values 0 to 255
    // stay non-negative.
    const int value = info.*entry.field;
    if (value < 0) {
        report_printf("The requested device info is unavailable.\n");
        return COMMAND_UNAVAILABLE;
    }

    return __print_value(args, entry.label, value);
}

int execute_getfuse(dfu_device* device, programmer_arguments* args)
{
    atmel_fuse_info info = {};

    const int result = atmel_read_fuses(device, &info);
    if (0 != result) {
        COMMAND_FAILURE("Error reading %s config information.\n", args->device_type_name);
        return result;
    }

    const int name = args->command_data.getfuse.name;
    if (name < 0 || name >= __entry_count(fuse_entries)) {
        report_printf("The requested device info is unavailable.\n");
        return COMMAND_UNAVAILABLE;
    }
    const fuse_entry& entry = fuse_entries[name];

    return __print_value(args, entry.label, info.*entry.field);
}

int execute_setfuse(dfu_device* device, programmer_arguments* args)
{
    if (DEVICE_AVR32 != args->device_type) {
        COMMAND_FAILURE("target doesn't support fuse set operation.\n");
        return COMMAND_FAILED;
    }

    const uint8_t name = static_cast<uint8_t>(args->command_data.setfuse.name);
    const uint32_t value = static_cast<uint32_t>(args->command_data.setfuse.value);
    if (0 != atmel_set_fuse(device, name, value)) {
        COMMAND_FAILURE("Fuse set failed.\n");
        return COMMAND_FAILED;
    }

    // The bootloader's OK says the message arrived, not what the fuse now holds.
    const fuse_entry& entry = fuse_entries[name];
    atmel_fuse_info info = {};
    if (0 != atmel_read_fuses(device, &info)) {
        COMMAND_FAILURE("Could not read fuse %s back after writing it.\n", entry.name);
        return COMMAND_FAILED;
    }
    // Only the fuse's own bits can read back, so the request is cut to that width before
    // comparing. For BOOTPROT, 3 bits wide, the mask is 7 and a request of 10 becomes 2. Widths
    // must stay below 32 for the shift to be defined.
    const uint32_t wanted = value & ((1u << entry.bits) - 1u);
    // A negative field turns into a very large unsigned number here, which cannot equal a wanted
    // value of at most 16 bits.
    const uint32_t held = static_cast<uint32_t>(info.*entry.field);
    if (held != wanted) {
        COMMAND_FAILURE("Fuse %s holds 0x%x after writing 0x%x: the write did not take.\n",
                        entry.name, held, wanted);
        return COMMAND_FAILED;
    }
    return COMMAND_OK;
}

int execute_configure(dfu_device* device, programmer_arguments* args)
{
    if (DEVICE_8051 != args->device_type) {
        COMMAND_FAILURE("target doesn't support configure operation.\n");
        return COMMAND_FAILED;
    }

    const int32_t value = args->command_data.configure.value;
    // The range is tested on the full 32-bit value, before the cast below: 256 would otherwise be
    // narrowed to 0 and written as such.
    if (value < 0 || value > 255) {
        COMMAND_FAILURE("Value to configure must be in range 0-255.\n");
        return COMMAND_FAILED;
    }

    const uint8_t name = static_cast<uint8_t>(args->command_data.configure.name);
    if (0 != atmel_set_config(device, name, static_cast<uint8_t>(value))) {
        COMMAND_FAILURE("Configuration set failed.\n");
        return COMMAND_FAILED;
    }
    return COMMAND_OK;
}
