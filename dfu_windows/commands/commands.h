// The engine's entry, its dispatcher and the commands it runs on an open device.
#ifndef BRAKKA_COMMANDS_H
#define BRAKKA_COMMANDS_H

#include "../arguments.h"
#include "../dfu/dfu.h"

// The whole engine: argv must hold writable strings. Returns the exit code.
int programmer_main(int argc, char** argv);
int execute_command(dfu_device* device, programmer_arguments* args);

// The flash commands' file, read and checked into args before any device is touched, so that a
// file that cannot be flashed leaves the device alone. 0 or -1 (reported); release frees it.
int flash_input_load(programmer_arguments* args);
void flash_input_release(programmer_arguments* args);

// 1 when the last run found the target's bootloader on the bus but the user was not allowed
// to open or claim it (on Linux: no write access to the device node), else 0.
int programmer_access_denied();

int execute_erase(dfu_device* device, programmer_arguments* args);
int execute_flash_normal(dfu_device* device, programmer_arguments* args);
int execute_flash_eeprom(dfu_device* device, programmer_arguments* args);
int execute_flash_user_page(dfu_device* device, programmer_arguments* args);
int execute_get(dfu_device* device, programmer_arguments* args);
int execute_getfuse(dfu_device* device, programmer_arguments* args);
int execute_setfuse(dfu_device* device, programmer_arguments* args);
int execute_configure(dfu_device* device, programmer_arguments* args);
int execute_dump_normal(dfu_device* device, programmer_arguments* args);
int execute_dump_eeprom(dfu_device* device, programmer_arguments* args);
int execute_dump_user_page(dfu_device* device, programmer_arguments* args);

#endif
