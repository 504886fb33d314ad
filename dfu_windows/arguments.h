// The engine's command line: targets, commands, and the parsed argument record.
#ifndef BRAKKA_ARGUMENTS_H
#define BRAKKA_ARGUMENTS_H

#include <cstdint>
#include <cstdio>

#include "engine_types.h"

// Target id 54 means "no target".
enum { TARGET_COUNT = 54, TARGET_NONE = 54 };

enum command_code : int32_t {
    com_none = 0,
    com_erase = 1,
    com_flash = 2,
    com_user = 3,
    com_eflash = 4,
    com_configure = 5,
    com_get = 6,
    com_getfuse = 7,
    com_dump = 8,
    com_edump = 9,
    com_udump = 10,
    com_setfuse = 11,
    com_start_app = 12,
    com_version = 13,
    com_reset = 14
};

struct target_mapping {
    const char* name;
    int32_t target_id;
    atmel_device_type device_type;
    uint16_t chip_id;
    uint16_t vendor_id;
    int32_t memory_size;
    int32_t bootloader_size;
    int32_t boot_at_top;
    int32_t flash_page;
    int32_t abort_first;
    int32_t require_dfu_class;
    int32_t eeprom_page;
    int32_t eeprom_size;
};

struct string_code {
    const char* word;
    int32_t code;
};

// 54 rows in usage order, then a row with a null name.
extern const target_mapping target_map[];

// {word, code} tables, each ended by a null word.
extern const string_code command_map[];
extern const string_code configure_names[];
extern const string_code get_names[];
extern const string_code getfuse_names[];
extern const string_code setfuse_names[];

// Text forms of atmel_device_type, indexed by the type.
extern const char* const device_type_name[];

struct programmer_arguments {
    int32_t target;
    uint16_t vendor_id;
    uint16_t chip_id;
    atmel_device_type device_type;
    char device_type_name[6];

    // Inclusive address ranges.
    int32_t memory_high;
    int32_t memory_low;
    int32_t app_high;
    int32_t app_low;
    int32_t boot_high;
    int32_t boot_low;

    int32_t boot_at_top;
    int32_t flash_page;
    int32_t abort_first;
    int32_t require_dfu_class;
    int32_t eeprom_size;
    int32_t eeprom_page;

    command_code command;
    uint8_t quiet;
    uint8_t suppress_bootloader_mem;

    union {
        struct {
            int32_t suppress_validation;
        } erase;
        struct {
            int32_t suppress_validation;
            int32_t saved_first_char;
            char* file;
            // The file read and checked before the device is opened (flash_input_load).
            int16_t* image;
            int64_t usage;
        } flash;
        struct {
            int32_t name;
            int32_t suppress_validation;
            int32_t value;
        } configure;
        struct {
            int32_t name;
        } get;
        struct {
            int32_t name;
        } getfuse;
        struct {
            int32_t name;
            int32_t value;
        } setfuse;
    } command_data;

    // --device BUS:DEVICE, the names libusb gives the bus and the device; empty: any device.
    char device_bus[64];
    char device_file[64];
    // --device PORT, the port as Linux's sysfs names it (e.g. "1-1.3"); empty: not by port.
    char device_port[64];
    // --wait / --wait=SECONDS: how long to wait for the bootloader to appear.
    uint8_t wait;
    int32_t wait_seconds;
};

enum { WAIT_DEFAULT_SECONDS = 30, WAIT_MAX_SECONDS = 86400 };

// What parse_arguments found wrong first; the entry makes every one exit code 1.
enum arguments_result : int {
    ARGUMENTS_OK = 0,
    ARGUMENTS_TOO_FEW = -2,           // no target or no command
    ARGUMENTS_TARGET = -3,            // not a target brakka knows
    ARGUMENTS_COMMAND = -4,           // not a command brakka knows
    ARGUMENTS_OPTION = -5,            // a global option refused (unknown, or a bad value)
    ARGUMENTS_COMMAND_ARGUMENT = -6,  // the command's own arguments refused
    ARGUMENTS_NO_FILE = -8,           // a flash command without its file
};

// Returns an arguments_result; on failure the reason and the usage are on stderr. Blanks the
// arguments it used.
int parse_arguments(programmer_arguments* args, const int argc, char** argv);
// Returns whether text is a port path as --device takes it (dfu_bus_is_port_path).
bool arguments_is_port_path(const char* text);
void print_usage();
// The usage text on another stream (--help writes it to stdout).
void print_usage_to(FILE* stream);
void print_arguments(const programmer_arguments* args);

#endif
