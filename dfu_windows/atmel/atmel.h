// Atmel DFU bootloader command set: memory selection, reads, erase, blank check,
// configuration and fuses, start and reset, the programming message and the flash walk.
#ifndef BRAKKA_ATMEL_H
#define BRAKKA_ATMEL_H

#include <cstddef>
#include <cstdint>

#include "../dfu/dfu.h"

// Erase modes of atmel_erase_flash.
enum {
    ATMEL_ERASE_BLOCK_0 = 0,
    ATMEL_ERASE_BLOCK_1 = 1,
    ATMEL_ERASE_BLOCK_2 = 2,
    ATMEL_ERASE_BLOCK_3 = 3,
    ATMEL_ERASE_ALL = 4
};

// Selectors of atmel_set_config.
enum {
    ATMEL_SET_CONFIG_BSB = 0,
    ATMEL_SET_CONFIG_SBV = 1,
    ATMEL_SET_CONFIG_SSB = 2,
    ATMEL_SET_CONFIG_EB = 3,
    ATMEL_SET_CONFIG_HSB = 4
};

// Selectors of atmel_set_fuse.
enum {
    ATMEL_SET_FUSE_LOCK = 0,
    ATMEL_SET_FUSE_EPFL = 1,
    ATMEL_SET_FUSE_BOOTPROT = 2,
    ATMEL_SET_FUSE_BODLEVEL = 3,
    ATMEL_SET_FUSE_BODHYST = 4,
    ATMEL_SET_FUSE_BODEN = 5,
    ATMEL_SET_FUSE_ISP_BOD_EN = 6,
    ATMEL_SET_FUSE_ISP_IO_COND_EN = 7,
    ATMEL_SET_FUSE_ISP_FORCE = 8
};

// Each field: the byte read (0..255) or the negative error of its read.
struct atmel_config_info {
    int16_t bootloader_version;
    int16_t id1;
    int16_t id2;
    int16_t bsb;
    int16_t sbv;
    int16_t ssb;
    int16_t eb;
    int16_t manufacturer;
    int16_t family;
    int16_t product_name;
    int16_t product_revision;
    int16_t hsb;
};

struct atmel_fuse_info {
    int32_t lock;
    int32_t epfl;
    int32_t bootprot;
    int32_t bodlevel;
    int32_t bodhyst;
    int32_t boden;
    int32_t isp_bod_en;
    int32_t isp_io_cond_en;
    int32_t isp_force;
};

// Results of the bootloader layer. A function returns ATMEL_OK (or a count, a byte or a DFU
// status, as its Returns line says) or one of these. The numbers are fixed: a command may pass
// one on as brakka's exit code (-5 exits as 251), so names of different steps share a number:
// each Returns line says which names a function uses.
enum atmel_result : int {
    ATMEL_OK = 0,
    // An argument refused before anything was sent: no device or buffer, an empty range, an
    // unknown mode, selector or fuse that cannot be set, a feature the target does not have.
    ATMEL_ERR_ARGUMENT = -1,
    // Selecting a memory or page, reset and start: the command block did not go out whole.
    ATMEL_ERR_SEND = -1,
    // Reset and start: the empty download that carries them out failed.
    ATMEL_ERR_FINISH = -2,
    // Reading one byte: GETSTATUS failed; the status was not OK; the upload failed; (AVR32)
    // the byte could not be read from its memory unit.
    ATMEL_ERR_READ_STATUS = -2,
    ATMEL_ERR_READ_NOT_OK = -3,
    ATMEL_ERR_READ_UPLOAD = -4,
    ATMEL_ERR_READ_UNIT = -5,
    // Fuses: an unknown fuse; the fuse unit not selected; the fuses not read; not written.
    ATMEL_ERR_FUSE_UNKNOWN = -2,
    ATMEL_ERR_FUSE_SELECT = -3,
    ATMEL_ERR_FUSE_READ = -5,
    ATMEL_ERR_FUSE_WRITE = -6,
    // Configuration, erase and blank check: the command did not go out (blank check: a page
    // not selected either); no status could be asked for (configuration) or every status
    // reply was short (erase, blank check).
    ATMEL_ERR_COMMAND_SEND = -2,
    ATMEL_ERR_NO_STATUS = -3,
    // Blank check below 64 KB: its one command did not go out.
    ATMEL_ERR_CHECK_SEND = -3,
    // Reading memory: a short or failed page read (the page reader also passes on the upload's
    // negative errno); the buffer too small; the memory unit or a page not selected; a page
    // not read whole.
    ATMEL_ERR_PAGE_READ = -1,
    ATMEL_ERR_BUFFER = -2,
    ATMEL_ERR_SELECT_UNIT = -3,
    ATMEL_ERR_SELECT_PAGE = -4,
    ATMEL_ERR_READ = -5,
    // Programming (flash walk, user page): the memory unit not selected; a page not selected;
    // a block not programmed; page 0 not selected again at the end.
    ATMEL_ERR_FLASH_UNIT = -2,
    ATMEL_ERR_FLASH_PAGE = -3,
    ATMEL_ERR_FLASH_BLOCK = -4,
    ATMEL_ERR_FLASH_PAGE_ZERO = -5,
    // Programming message: the download failed; GETSTATUS failed; the status was not OK.
    ATMEL_ERR_BLOCK_SEND = -2,
    ATMEL_ERR_BLOCK_STATUS = -3,
    ATMEL_ERR_BLOCK_NOT_OK = -4,
};

// Select a memory unit; a no-op (ATMEL_OK) on targets other than AVR32.
// Return ATMEL_OK or ATMEL_ERR_SEND.
int atmel_select_flash(dfu_device* device);
int atmel_select_fuses(dfu_device* device);
int atmel_select_user(dfu_device* device);
// Selects a 64 KB page (AVR, AVR32; a no-op on the 8051). Returns ATMEL_OK or ATMEL_ERR_SEND.
int atmel_select_page(dfu_device* device, const uint16_t mem_page);
// Returns the byte read (0..255), or ATMEL_ERR_SEND, ATMEL_ERR_READ_STATUS,
// ATMEL_ERR_READ_NOT_OK, ATMEL_ERR_READ_UPLOAD, ATMEL_ERR_READ_UNIT.
int atmel_read_command(dfu_device* device, const uint8_t data0, const uint8_t data1);
// Reads every field the target has; a field that fails holds its error and the walk goes on.
// Returns ATMEL_OK, ATMEL_ERR_ARGUMENT, or the last failed field's atmel_read_command result.
int atmel_read_config(dfu_device* device, atmel_config_info* info);
// Returns ATMEL_OK, ATMEL_ERR_ARGUMENT (also: not an AVR32), ATMEL_ERR_FUSE_SELECT or
// ATMEL_ERR_FUSE_READ.
int atmel_read_fuses(dfu_device* device, atmel_fuse_info* info);
// Returns ATMEL_OK, ATMEL_ERR_ARGUMENT (also: not an AVR32, or a brown-out fuse, which is
// never set), ATMEL_ERR_FUSE_UNKNOWN, ATMEL_ERR_FUSE_SELECT or ATMEL_ERR_FUSE_WRITE.
int atmel_set_fuse(dfu_device* device, const uint8_t property, const uint32_t value);
// Returns the bootloader's DFU status (0..255, DFU_STATUS_*: 0 OK, 3 write protected), or
// negative: ATMEL_ERR_ARGUMENT, ATMEL_ERR_COMMAND_SEND, ATMEL_ERR_NO_STATUS.
int atmel_set_config(dfu_device* device, const uint8_t property, const uint8_t value);
// After an erase or blank check that answered errUNKNOWN: returns the error of the status
// transfer when no status could be read at all (negative errno), else 0.
int atmel_status_transfer_error();
// Returns how many times that status was asked for.
int atmel_status_polls();
// Polls for an operation's status, `polls` times at most while the transfer fails.
// Returns the DFU status (errUNKNOWN when no poll got through, see
// atmel_status_transfer_error), or ATMEL_ERR_NO_STATUS when every reply was short.
int __atmel_poll_status(dfu_device* device, const int polls);
// Returns the bootloader's DFU status (0 erased), or negative: ATMEL_ERR_ARGUMENT,
// ATMEL_ERR_COMMAND_SEND, ATMEL_ERR_NO_STATUS.
int atmel_erase_flash(dfu_device* device, const uint8_t mode);
// start and end inclusive. Returns the bootloader's DFU status (0 blank,
// DFU_STATUS_ERROR_CHECK_ERASED not), or negative: ATMEL_ERR_ARGUMENT, ATMEL_ERR_COMMAND_SEND,
// ATMEL_ERR_CHECK_SEND, ATMEL_ERR_NO_STATUS.
int atmel_blank_check(dfu_device* device, const uint32_t start, const uint32_t end);
// [start, end) of flash, EEPROM or the user page. Returns the bytes read (end - start), or
// ATMEL_ERR_ARGUMENT, ATMEL_ERR_BUFFER, ATMEL_ERR_SELECT_UNIT, ATMEL_ERR_SELECT_PAGE,
// ATMEL_ERR_READ.
int atmel_read_flash(dfu_device* device, const uint32_t start, const uint32_t end, uint8_t* buffer,
                     const size_t buffer_length, const int eeprom, const int user);
// Return ATMEL_OK, ATMEL_ERR_SEND or ATMEL_ERR_FINISH.
int atmel_reset(dfu_device* device);
int atmel_start_app(dfu_device* device);

// Image walk: programs every byte cell in [start, end). Returns the bytes sent, or
// ATMEL_ERR_ARGUMENT, ATMEL_ERR_FLASH_UNIT, ATMEL_ERR_FLASH_PAGE, ATMEL_ERR_FLASH_BLOCK,
// ATMEL_ERR_FLASH_PAGE_ZERO.
int atmel_flash(dfu_device* device, int16_t* buffer, const uint32_t start, const uint32_t end,
                const uint32_t page_size, const int eeprom);
// The user page in one block. Returns ATMEL_OK, or ATMEL_ERR_ARGUMENT, ATMEL_ERR_FLASH_UNIT,
// ATMEL_ERR_FLASH_BLOCK.
int atmel_user(dfu_device* device, int16_t* buffer, const uint32_t end);
void atmel_flash_prepair_buffer(int16_t* buffer, const uint32_t size, const uint32_t page_size);

// Programming message: one block of at most 1024 cells. Returns the length programmed, or
// ATMEL_ERR_ARGUMENT, ATMEL_ERR_BLOCK_SEND, ATMEL_ERR_BLOCK_STATUS, ATMEL_ERR_BLOCK_NOT_OK.
int atmel_flash_block(dfu_device* device, int16_t* buffer, const uint32_t base_address,
                      const uint32_t length, const int eeprom);
void atmel_flash_populate_header(uint8_t* message, const uint32_t target_offset,
                                 const uint32_t length, const int eeprom);
void atmel_flash_populate_footer(uint8_t* message, uint8_t* footer, const uint16_t vendor_id,
                                 const uint16_t product_id, const uint16_t bcd_firmware);

#endif
