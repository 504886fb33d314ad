// flash, flash-eeprom and flash-user: load a HEX file, program it, read it back and compare.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "../atmel/atmel.h"
#include "../intel_hex.h"
#include "../progress.h"
#include "../report.h"
#include "command_support.h"
#include "commands.h"

namespace {

enum flash_memory { memory_flash, memory_eeprom, memory_user };

struct flash_region {
    flash_memory memory;
    int32_t size;        // bytes programmed and read back
    int32_t image_size;  // cells of the memory image
    int32_t first;       // image index of the region's first byte
};

int __program(dfu_device* device, const programmer_arguments* args, const flash_region& region,
              int16_t* image)
{
    switch (region.memory) {
        case memory_flash:
            return atmel_flash(device, image, args->app_low, args->app_high + 1, args->flash_page,
                               0);
        case memory_eeprom:
            return atmel_flash(device, image, 0, args->eeprom_size, args->eeprom_page, 1);
        case memory_user:
            return atmel_user(device, image, args->flash_page);
    }
    return COMMAND_FAILED;
}

// Reads [start, end) of the region's memory into buffer.
int __read_back(dfu_device* device, const flash_region& region, const uint32_t start,
                const uint32_t end, unsigned char* buffer)
{
    const size_t length = end - start;
    switch (region.memory) {
        case memory_flash:
            return atmel_read_flash(device, start, end, buffer, length, 0, 0);
        case memory_eeprom:
            return atmel_read_flash(device, start, end, buffer, length, 1, 0);
        case memory_user:
            return atmel_read_flash(device, start, end, buffer, length, 0, 1);
    }
    return COMMAND_FAILED;
}

// Validation reads back whole 1 KB blocks (one upload each), but only those holding image data.
const int32_t validate_block = 1024;

bool __block_has_data(const int16_t* image, const int32_t from, const int32_t to)
{
    for (int32_t i = from; i < to; ++i) {
        if (image[i] >= 0 && image[i] <= 255) {
            return true;
        }
    }
    return false;
}

// What __read_data_blocks reads: the bytes of the blocks that hold data.
uint64_t __data_block_bytes(const flash_region& region, const int16_t* image)
{
    const int32_t end = region.first + region.size;
    uint64_t bytes = 0;
    for (int32_t at = region.first; at < end;) {
        const int32_t block_end = std::min((at / validate_block + 1) * validate_block, end);
        bytes += __block_has_data(image, at, block_end) ? static_cast<uint64_t>(block_end - at) : 0;
        at = block_end;
    }
    return bytes;
}

// Reads every run of data blocks of the region into the buffer (indexed from the region's
// first byte); false when a read comes back short or fails.
bool __read_data_blocks(dfu_device* device, const flash_region& region, const int16_t* image,
                        unsigned char* buffer)
{
    const int32_t end = region.first + region.size;
    int32_t at = region.first;
    while (at < end) {
        int32_t run_end = at;
        for (;;) {
            const int32_t block_end =
                std::min((run_end / validate_block + 1) * validate_block, end);
            if (!__block_has_data(image, run_end, block_end)) {
                break;
            }
            run_end = block_end;
            if (run_end == end) {
                break;
            }
        }
        if (run_end == at) {
            at = std::min((at / validate_block + 1) * validate_block, end);
            continue;
        }
        const int count = __read_back(device, region, at, run_end, buffer + (at - region.first));
        if (count != run_end - at) {
            return false;
        }
        at = run_end;
    }
    return true;
}

// What the programming walk will send: the user page whole, elsewhere the defined bytes.
uint64_t __bytes_to_program(const flash_region& region, const int16_t* image)
{
    if (memory_user == region.memory)
        return static_cast<uint64_t>(region.size);
    uint64_t count = 0;
    for (int32_t i = 0; i < region.size; ++i) {
        const int16_t cell = image[region.first + i];
        count += (cell >= 0 && cell <= 255) ? 1 : 0;
    }
    return count;
}

// Fills the cells the image leaves undefined with the user page's present bytes, so that
// writing the page whole does not put 0xFF over calibration data the file does not carry.
int __keep_user_page_holes(dfu_device* device, const flash_region& region, int16_t* image)
{
    bool holes = false;
    for (int32_t i = 0; i < region.size && !holes; ++i) {
        holes = image[region.first + i] < 0 || image[region.first + i] > 255;
    }
    if (!holes) {
        return COMMAND_OK;
    }
    command_c_ptr<unsigned char> page = command_alloc_bytes(static_cast<size_t>(region.size));
    if (!page || region.size != __read_back(device, region, 0, static_cast<uint32_t>(region.size),
                                            page.get())) {
        report_printf("Could not read the user page to keep the bytes the file leaves out; "
                      "nothing was written.\n");
        return COMMAND_FAILED;
    }
    for (int32_t i = 0; i < region.size; ++i) {
        int16_t& cell = image[region.first + i];
        if (cell < 0 || cell > 255) {
            cell = page.get()[i];
        }
    }
    return COMMAND_OK;
}

// Cells the image defines inside the bootloader area: dropped when allowed, else refused.
int __guard_bootloader(const programmer_arguments* args, int16_t* image)
{
    for (int32_t i = args->boot_low; i <= args->boot_high; ++i) {
        if (-1 == image[i]) {
            continue;
        }
        if (!args->suppress_bootloader_mem) {
            report_printf("Bootloader and code overlap.\n");
            report_printf("Use --suppress-bootloader-mem to ignore\n");
            return COMMAND_FAILED;
        }
        image[i] = -1;
    }
    return COMMAND_OK;
}

// Every byte the image defines must read back as written, 0xFF included: a byte that
// failed to program to 0xFF is as wrong as any other.
int __validate(dfu_device* device, const flash_region& region, const int16_t* image,
               unsigned char* buffer)
{
    report_note("Validating...\n");

    bool read = false;
    {
        progress_scope progress("Validating", __data_block_bytes(region, image));
        read = __read_data_blocks(device, region, image, buffer);
    }
    if (!read) {
        COMMAND_FAILURE("Error while validating.\n");
        return COMMAND_FAILED;
    }

    for (int32_t i = 0; i < region.size; ++i) {
        const int16_t cell = image[region.first + i];
        if (cell < 0 || cell > 255) {
            continue;
        }
        if (cell != buffer[i]) {
            DEBUG_MESSAGE(COMMAND_DEBUG, "Image did not validate at location: %d (%02x != %02x)\n",
                          i, cell, buffer[i]);
            report_printf("Image did not validate.\n");
            return COMMAND_FAILED;
        }
    }
    return COMMAND_OK;
}

// Reads the file into an image and applies the bootloader guard; -1 (reported) when it cannot
// be flashed.
int __load_image(const programmer_arguments* args, const flash_region& region,
                 command_c_ptr<int16_t>& image, int64_t& usage)
{
    hex_counts counts = {};
    int error_val = 0;
    const char* file = args->command_data.flash.file;
    const hex_layout layout = (memory_flash == region.memory && DEVICE_AVR32 == args->device_type)
                                  ? HEX_LAYOUT_AVR32_FLASH
                                  : HEX_LAYOUT_OFFSETS;
    image.reset((memory_user == region.memory)
                    ? intel_hex_read_user_page(file, region.image_size, &counts, &error_val)
                    : intel_hex_read_memory(file, region.image_size, layout, &counts, &error_val));
    usage = counts.bytes;
    if (!image) {
        COMMAND_FAILURE("Something went wrong with creating the memory image.\n");
        return COMMAND_FAILED;
    }
    if (memory_flash == region.memory && 0 < counts.below_flash) {
        report_note("Left out %" PRId64 " bytes below the flash (0x%08" PRIX32 "-0x%08" PRIX32
                    "); the flash starts at 0x80000000.\n",
                    counts.below_flash, counts.below_first, counts.below_last);
    }
    if (memory_flash == region.memory && 0 < counts.user_page) {
        report_note("Left out %" PRId64 " bytes for the user page (0x80800000); flash-user "
                    "programs them.\n",
                    counts.user_page);
    }
    if (memory_flash == region.memory && 0 != __guard_bootloader(args, image.get())) {
        image.reset();
        return COMMAND_FAILED;
    }
    return COMMAND_OK;
}

flash_region __flash_region(const programmer_arguments* args)
{
    return { memory_flash, args->app_high + 1 - args->app_low, args->memory_high + 1,
             args->app_low };
}

flash_region __eeprom_region(const programmer_arguments* args)
{
    return { memory_eeprom, args->eeprom_size, args->eeprom_size, 0 };
}

flash_region __user_region(const programmer_arguments* args)
{
    return { memory_user, args->flash_page, args->flash_page, 0 };
}

int __execute_flash(dfu_device* device, programmer_arguments* args, const flash_region& region)
{
    command_c_ptr<unsigned char> buffer = command_alloc_bytes(region.size > 0 ? region.size : 0);
    if (!buffer) {
        if (memory_flash == region.memory) {
            report_printf("Request for %d bytes of memory failed.\n", region.size);
        } else {
            report_printf("Request for %lu bytes of memory failed.\n",
                          static_cast<unsigned long>(region.size));
        }
        return COMMAND_FAILED;
    }

    // Normally the entry loaded the file before opening the device; a direct call loads it here.
    command_c_ptr<int16_t> own_image;
    int16_t* image = args->command_data.flash.image;
    int64_t usage = args->command_data.flash.usage;
    if (nullptr == image) {
        if (0 != __load_image(args, region, own_image, usage)) {
            return COMMAND_FAILED;
        }
        image = own_image.get();
    }

    if (memory_flash == region.memory) {
        DEBUG_MESSAGE(COMMAND_DEBUG, "write %" PRId64 "/%d bytes\n", usage, region.size);
    }

    // The user page is written whole: what the file leaves out keeps what the chip holds.
    if (memory_user == region.memory && 0 != __keep_user_page_holes(device, region, image)) {
        return COMMAND_FAILED;
    }

    int sent = 0;
    {
        progress_scope progress("Programming", __bytes_to_program(region, image));
        sent = __program(device, args, region, image);
    }
    if (sent < 0) {
        DEBUG_MESSAGE(COMMAND_DEBUG, "Error while flashing. (%d)\n", sent);
        report_printf("Error while flashing.\n");
        return COMMAND_FAILED;
    }

    if (!args->command_data.flash.suppress_validation) {
        if (0 != __validate(device, region, image, buffer.get())) {
            return COMMAND_FAILED;
        }
    }

    if (!args->quiet) {
        report_note("%" PRId64 " bytes used (%.02f%%)\n", usage,
                    static_cast<double>(usage) * 100.0 / static_cast<double>(region.size));
    }
    return COMMAND_OK;
}

}  // namespace

int flash_input_load(programmer_arguments* args)
{
    flash_region region;
    switch (args->command) {
        case com_flash:
            region = __flash_region(args);
            break;
        case com_eflash:
            region = __eeprom_region(args);
            break;
        case com_user:
            region = __user_region(args);
            break;
        default:
            return COMMAND_OK;
    }
    command_c_ptr<int16_t> image;
    int64_t usage = 0;
    if (0 != __load_image(args, region, image, usage)) {
        return COMMAND_FAILED;
    }
    args->command_data.flash.image = image.release();
    args->command_data.flash.usage = usage;
    return COMMAND_OK;
}

void flash_input_release(programmer_arguments* args)
{
    if (com_flash == args->command || com_eflash == args->command || com_user == args->command) {
        free(args->command_data.flash.image);
        args->command_data.flash.image = nullptr;
    }
}

int execute_flash_normal(dfu_device* device, programmer_arguments* args)
{
    return __execute_flash(device, args, __flash_region(args));
}

int execute_flash_eeprom(dfu_device* device, programmer_arguments* args)
{
    return __execute_flash(device, args, __eeprom_region(args));
}

int execute_flash_user_page(dfu_device* device, programmer_arguments* args)
{
    return __execute_flash(device, args, __user_region(args));
}
