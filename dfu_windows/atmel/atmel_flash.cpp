// The image walk: runs of defined bytes, cut at 64 KB pages and into 1024-byte blocks.
#include "../engine_common.h"
#include "../progress.h"
#include "atmel.h"

namespace {

// Programs an image held as 16-bit cells, where a value of 0 to 255 is a byte to write and any
// other value is a hole. atmel_flash looks for runs of defined bytes, selects the 64 KB page each
// run lies in and hands it in blocks to atmel_flash_block, which sends the message and checks the
// status. Targets other than AVR and AVR32 first have the holes in their partly used flash pages
// filled, which changes the caller's buffer. atmel_user skips the search and sends its cells as a
// single block.
bool is_byte(const int16_t cell)
{
    return cell >= 0 && cell <= 0xFF;
}

}  // namespace

// Windows are counted from the pointer passed in, not from flash address 0. With size 300 and
// page_size 128, the windows at 0 and 128 are handled and the 44-cell tail is not; with size 256,
// only the window at 0 is.
void atmel_flash_prepair_buffer(int16_t* buffer, const uint32_t size, const uint32_t page_size)
{
    DEBUG_MESSAGE(ATMEL_TRACE, "%s( %p, %u, %u )\n", __func__, static_cast<void*>(buffer), size,
                  page_size);
    if (nullptr == buffer || 0 == page_size) {
        return;
    }
    // The last full window and any shorter tail are left as they are.
    for (uint32_t window = 0; window < size && page_size < size - window; window += page_size) {
        const uint32_t window_end = window + page_size;
        bool has_data = false;
        for (uint32_t i = window; i < window_end && !has_data; i++) {
            has_data = is_byte(buffer[i]);
        }
        // A window made of holes alone stays that way, so the walk skips it and that flash page is
        // not programmed.
        if (!has_data) {
            continue;
        }
        // Fill the holes so that the whole flash page goes out.
        for (uint32_t i = window; i < window_end; i++) {
            if (!is_byte(buffer[i])) {
                buffer[i] = 0;
            }
        }
    }
}

int atmel_flash(dfu_device* device, int16_t* buffer, const uint32_t start, const uint32_t end,
                const uint32_t page_size, const int eeprom)
{
    DEBUG_MESSAGE(ATMEL_TRACE, "%s( %p, %p, %u, %u, %u, %s )\n", __func__,
                  static_cast<void*>(device), static_cast<void*>(buffer), start, end, page_size,
                  flag_text(eeprom));

    // An empty range is refused here, whereas a range holding nothing but holes passes and ends
    // with 0 bytes sent.
    if (nullptr == device || nullptr == buffer || start >= end) {
        DEBUG_MESSAGE(ATMEL_DEBUG, "invalid arguments.\n");
        return ATMEL_ERR_ARGUMENT;
    }

    if (DEVICE_AVR32 == device->type) {
        // The last byte picks the memory unit: 0 here, 6 in atmel_user.
        uint8_t command[4] = { 0x06, 0x03, 0x00, 0x00 };
        if (4 != dfu_download(device, 4, command)) {
            DEBUG_MESSAGE(ATMEL_DEBUG, "dfu_download failed.\n");
            return ATMEL_ERR_FLASH_UNIT;
        }
    }
    if (DEVICE_AVR32 == device->type || DEVICE_AVR == device->type) {
        // The walk counts pages from 0, so the device has to start on page 0 as well.
        const int result = atmel_select_page(device, 0);
        if (result < 0) {
            DEBUG_MESSAGE(ATMEL_DEBUG, "error selecting the page: %d\n", result);
            return ATMEL_ERR_FLASH_PAGE;
        }
    } else {
        atmel_flash_prepair_buffer(&buffer[start], end - start, page_size);
    }

    // Only now, with the holes of the 8051 pages filled, is it known what goes out.
    uint32_t to_send = 0;
    for (uint32_t i = start; i < end; i++) {
        to_send += is_byte(buffer[i]) ? 1 : 0;
    }
    progress_total(to_send);

    uint32_t first = start;
    uint8_t page = 0;
    int sent = 0;
    for (;;) {
        while (first < end && !is_byte(buffer[first])) {
            first++;
        }
        if (first == end) {
            break;
        }
        // last is exclusive, so the run is [first, last) and its length is last - first.
        uint32_t last = first;
        while (last < end && is_byte(buffer[last])) {
            last++;
        }

        // A block never crosses a 64 KB page: cut the run there, or move on to the next page.
        while ((static_cast<uint32_t>(page) + 1) * ATMEL_PAGE_BYTES <= last) {
            const uint32_t boundary = (static_cast<uint32_t>(page) + 1) * ATMEL_PAGE_BYTES;
            if (first < boundary) {
                // A run of 65000 to 66000 is cut to end at 65536, giving 536 bytes. The next round
                // finds the rest at 65536, selects page 1 and sends 464 bytes.
                last = boundary;
                break;
            }
            // A run that starts several pages further on steps through each page in between,
            // selecting them one by one.
            page++;
            const int result = atmel_select_page(device, page);
            if (result < 0) {
                DEBUG_MESSAGE(ATMEL_DEBUG, "error selecting the page: %d\n", result);
                return ATMEL_ERR_FLASH_PAGE;
            }
        }

        DEBUG_MESSAGE(ATMEL_DEBUG, "valid block length: %d, (%d - %d)\n",
                      static_cast<int>(last - first), static_cast<int>(first),
                      static_cast<int>(last));

        while (last > first) {
            const uint32_t length =
                (last - first < ATMEL_MAX_BLOCK) ? last - first : ATMEL_MAX_BLOCK;
            // The device gets the offset inside the selected page, so cell 65536 goes out as
            // offset 0 of page 1. A run of 2500 bytes takes blocks of 1024, 1024 and 452.
            const int result =
                atmel_flash_block(device, &buffer[first], first % ATMEL_PAGE_BYTES, length, eeprom);
            if (result < 0) {
                DEBUG_MESSAGE(ATMEL_DEBUG, "error flashing the block: %d\n", result);
                return ATMEL_ERR_FLASH_BLOCK;
            }
            // A successful block returns its length, which is at least 1 here, so first reaches
            // last and the loop ends.
            first += static_cast<uint32_t>(result);
            sent += result;
            progress_advance(static_cast<uint32_t>(result));
            DEBUG_MESSAGE(ATMEL_DEBUG, "Next first: %d\n", static_cast<int>(first));
            DEBUG_MESSAGE(ATMEL_DEBUG, "valid block length: %d\n", static_cast<int>(last - first));
        }
        DEBUG_MESSAGE(ATMEL_DEBUG, "sent: %d, first: %u last: %u\n", sent, first, last);
    }

    // Leave page 0 selected for whatever runs next.
    if (0 != page) {
        const int result = atmel_select_page(device, 0);
        if (result < 0) {
            DEBUG_MESSAGE(ATMEL_DEBUG, "error selecting the page: %d\n", result);
            return ATMEL_ERR_FLASH_PAGE_ZERO;
        }
    }
    return sent;
}

int atmel_user(dfu_device* device, int16_t* buffer, const uint32_t end)
{
    DEBUG_MESSAGE(ATMEL_TRACE, "%s( %p, %p, %u)\n", __func__, static_cast<void*>(device),
                  static_cast<void*>(buffer), end);

    if (nullptr == buffer || 0 == end) {
        DEBUG_MESSAGE(ATMEL_DEBUG, "invalid arguments.\n");
        return ATMEL_ERR_ARGUMENT;
    }

    // Select the user page memory unit.
    uint8_t command[4] = { 0x06, 0x03, 0x00, 0x06 };
    if (4 != dfu_download(device, 4, command)) {
        DEBUG_MESSAGE(ATMEL_DEBUG, "dfu_download failed.\n");
        return ATMEL_ERR_FLASH_UNIT;
    }

    // One block, holes and all: the user page is written whole.
    const int result = atmel_flash_block(device, buffer, 0, end, 0);
    if (result < 0) {
        DEBUG_MESSAGE(ATMEL_DEBUG, "error flashing the block: %d\n", result);
        return ATMEL_ERR_FLASH_BLOCK;
    }
    progress_advance(end);
    return ATMEL_OK;
}
