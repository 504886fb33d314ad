// Bootloader operations that are not built yet. Each is removed from here as it lands.
#include "atmel.h"

// Gives the bootloader operations placeholder bodies that ignore their arguments and send nothing
// to the device: those with a result return -1, the others do nothing. In atmel_result, -1 is the
// number of both ATMEL_ERR_ARGUMENT and ATMEL_ERR_SEND, so a caller testing for a negative result
// takes its failure path.
int atmel_select_flash(dfu_device*) { return -1; }
int atmel_select_fuses(dfu_device*) { return -1; }
int atmel_select_user(dfu_device*) { return -1; }
int atmel_select_page(dfu_device*, const uint16_t) { return -1; }
int atmel_read_command(dfu_device*, const uint8_t, const uint8_t) { return -1; }
int atmel_read_config(dfu_device*, atmel_config_info*) { return -1; }
int atmel_read_fuses(dfu_device*, atmel_fuse_info*) { return -1; }
int atmel_set_fuse(dfu_device*, const uint8_t, const uint32_t) { return -1; }
int atmel_set_config(dfu_device*, const uint8_t, const uint8_t) { return -1; }
int atmel_erase_flash(dfu_device*, const uint8_t) { return -1; }
int atmel_blank_check(dfu_device*, const uint32_t, const uint32_t) { return -1; }
int atmel_read_flash(dfu_device*, const uint32_t, const uint32_t, uint8_t*, const size_t, const int, const int) { return -1; }
int atmel_reset(dfu_device*) { return -1; }
int atmel_start_app(dfu_device*) { return -1; }
int atmel_flash(dfu_device*, int16_t*, const uint32_t, const uint32_t, const uint32_t, const int) { return -1; }
int atmel_user(dfu_device*, int16_t*, const uint32_t) { return -1; }
// The void placeholders have no way to report failure: the caller's buffer, message and footer
// simply keep the contents they had before the call.
void atmel_flash_prepair_buffer(int16_t*, const uint32_t, const uint32_t) {}
int atmel_flash_block(dfu_device*, int16_t*, const uint32_t, const uint32_t, const int) { return -1; }
void atmel_flash_populate_header(uint8_t*, const uint32_t, const uint32_t, const int) {}
void atmel_flash_populate_footer(uint8_t*, uint8_t*, const uint16_t, const uint16_t, const uint16_t) {}
