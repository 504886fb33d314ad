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

int atmel_select_flash(dfu_device* device);
int atmel_select_fuses(dfu_device* device);
int atmel_select_user(dfu_device* device);
int atmel_select_page(dfu_device* device, const uint16_t mem_page);
int atmel_read_command(dfu_device* device, const uint8_t data0, const uint8_t data1);
int atmel_read_config(dfu_device* device, atmel_config_info* info);
int atmel_read_fuses(dfu_device* device, atmel_fuse_info* info);
int atmel_set_fuse(dfu_device* device, const uint8_t property, const uint32_t value);
int atmel_set_config(dfu_device* device, const uint8_t property, const uint8_t value);
// After an erase or blank check that answered errUNKNOWN: the error of the status transfer
// when no status could be read at all (negative errno), else 0.
int atmel_status_transfer_error();
// How many times that status was asked for.
int atmel_status_polls();
// Polls for an operation's status, `polls` times at most while the transfer fails.
int __atmel_poll_status(dfu_device* device, const int polls);
int atmel_erase_flash(dfu_device* device, const uint8_t mode);
// start and end inclusive.
int atmel_blank_check(dfu_device* device, const uint32_t start, const uint32_t end);
// [start, end) of flash, EEPROM or the user page.
int atmel_read_flash(dfu_device* device, const uint32_t start, const uint32_t end, uint8_t* buffer,
                     const size_t buffer_length, const int eeprom, const int user);
int atmel_reset(dfu_device* device);
int atmel_start_app(dfu_device* device);

// Image walk: programs every byte cell in [start, end). Returns bytes sent or -1..-5.
int atmel_flash(dfu_device* device, int16_t* buffer, const uint32_t start, const uint32_t end,
                const uint32_t page_size, const int eeprom);
int atmel_user(dfu_device* device, int16_t* buffer, const uint32_t end);
void atmel_flash_prepair_buffer(int16_t* buffer, const uint32_t size, const uint32_t page_size);

// Programming message: one block of at most 1024 cells. Returns length or -1..-4.
int atmel_flash_block(dfu_device* device, int16_t* buffer, const uint32_t base_address,
                      const uint32_t length, const int eeprom);
void atmel_flash_populate_header(uint8_t* message, const uint32_t target_offset,
                                 const uint32_t length, const int eeprom);
void atmel_flash_populate_footer(uint8_t* message, uint8_t* footer, const uint16_t vendor_id,
                                 const uint16_t product_id, const uint16_t bcd_firmware);

#endif
