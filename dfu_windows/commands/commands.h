// The engine's entry, its dispatcher and the commands it runs on an open device.
#ifndef BRAKKA_COMMANDS_H
#define BRAKKA_COMMANDS_H

#include "../arguments.h"
#include "../dfu/dfu.h"

// programmer_main's exit codes of its own (see README "Exit codes"). Beside these it passes on
// what the command returned: a command_result (-1 is 255 as an exit code), a negative result
// of the layer below, or the bootloader's DFU status (erase only: 3 errWRITE, 4 errERASE, 5 not
// blank; the numbers 4 and 5 are also the release and close failures below).
enum programmer_exit : int {
    PROGRAMMER_EXIT_OK = 0,
    PROGRAMMER_EXIT_USAGE = 1,      // the arguments were refused; the usage text follows
    PROGRAMMER_EXIT_NO_DEVICE = 2,  // no bootloader found, opened, made idle or allowed in time
    PROGRAMMER_EXIT_RELEASE = 4,   // the command succeeded, but the interface could not be released
    PROGRAMMER_EXIT_CLOSE = 5,     // the command succeeded, but the device could not be closed
    PROGRAMMER_EXIT_FAILED = 255,  // --help, --version, --list: the output could not be delivered
};

// What the commands return besides their own success and the layers' results.
enum command_result : int {
    COMMAND_OK = 0,
    COMMAND_FAILED = -1,       // told on stderr; also a file that cannot be flashed
    COMMAND_UNAVAILABLE = -2,  // get, getfuse: the named value is not there
};

// The whole engine: argv must hold writable strings. Returns the exit code: a programmer_exit,
// COMMAND_FAILED when the flash file was refused, else what execute_command returned.
int programmer_main(int argc, char** argv);
// Runs args->command on the open device. Returns what the command returns (below), or
// COMMAND_FAILED for a command it does not know.
int execute_command(dfu_device* device, programmer_arguments* args);

// The flash commands' file, read and checked into args before any device is touched, so that a
// file that cannot be flashed leaves the device alone. Returns COMMAND_OK, or COMMAND_FAILED
// (reported); release frees it.
int flash_input_load(programmer_arguments* args);
void flash_input_release(programmer_arguments* args);

// Returns 1 when the last run found the target's bootloader on the bus but the user was not
// allowed to open or claim it (on Linux: no write access to the device node), else 0.
int programmer_access_denied();

// Returns COMMAND_OK, the bootloader's DFU status of the erase or the blank check (0 < status),
// or a negative atmel_result of either.
int execute_erase(dfu_device* device, programmer_arguments* args);
// Return COMMAND_OK or COMMAND_FAILED (reported).
int execute_flash_normal(dfu_device* device, programmer_arguments* args);
int execute_flash_eeprom(dfu_device* device, programmer_arguments* args);
int execute_flash_user_page(dfu_device* device, programmer_arguments* args);
// Print the named value. Return COMMAND_OK, COMMAND_FAILED, COMMAND_UNAVAILABLE, or the
// negative atmel_result of the failed read (atmel_read_config, atmel_read_fuses).
int execute_get(dfu_device* device, programmer_arguments* args);
int execute_getfuse(dfu_device* device, programmer_arguments* args);
// Return COMMAND_OK or COMMAND_FAILED (reported).
int execute_setfuse(dfu_device* device, programmer_arguments* args);
int execute_configure(dfu_device* device, programmer_arguments* args);
// Write the memory raw to stdout. Return COMMAND_OK or COMMAND_FAILED (reported).
int execute_dump_normal(dfu_device* device, programmer_arguments* args);
int execute_dump_eeprom(dfu_device* device, programmer_arguments* args);
int execute_dump_user_page(dfu_device* device, programmer_arguments* args);

#endif
