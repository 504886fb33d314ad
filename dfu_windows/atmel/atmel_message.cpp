// The bootloader's programming message: header, aligned data and footer in one DNLOAD.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "../engine_common.h"
#include "../progress.h"
#include "../report.h"
#include "atmel.h"

namespace {

// 64-byte header + up to 63 bytes of padding + 1024 data bytes + 16-byte footer = 1167.
constexpr size_t ATMEL_MESSAGE_SIZE = 1168;
constexpr uint32_t ATMEL_FOOTER_SIZE = 16;

// Whether a failed download may have been stalled by the device: libusb on Linux says -EPIPE;
// libusb-win32 says -EIO, as it does for most failures, so only the device's status can tell.
bool __maybe_stalled(const int result)
{
    return (-EPIPE == result) || (-EIO == result);
}

}  // namespace

void atmel_flash_populate_header(uint8_t* message, const uint32_t target_offset,
                                 const uint32_t length, const int eeprom)
{
    DEBUG_MESSAGE(ATMEL_TRACE, "%s( %p, %u, %u, %s )\n", __func__, static_cast<void*>(message),
                  target_offset, length, flag_text(eeprom));
    if (nullptr == message) {
        return;
    }
    // Only the offset inside the selected 64 KB page reaches the device.
    const uint16_t first = static_cast<uint16_t>(target_offset);
    const uint16_t last = static_cast<uint16_t>(target_offset + length - 1);

    message[0] = 0x01;  // program
    message[1] = (eeprom == 1) ? 0x01 : 0x00;
    message[2] = static_cast<uint8_t>(first >> 8);
    message[3] = static_cast<uint8_t>(first);
    message[4] = static_cast<uint8_t>(last >> 8);
    message[5] = static_cast<uint8_t>(last);
}

void atmel_flash_populate_footer(uint8_t* message, uint8_t* footer, const uint16_t vendor_id,
                                 const uint16_t product_id, const uint16_t bcd_firmware)
{
    DEBUG_MESSAGE(ATMEL_TRACE, "%s( %p, %p, %u, %u, %u )\n", __func__, static_cast<void*>(message),
                  static_cast<void*>(footer), vendor_id, product_id, bcd_firmware);
    if (nullptr == message || nullptr == footer) {
        return;
    }
    // The DFU file suffix, last field first; the bootloader ignores the CRC.
    footer[0] = 0x00;
    footer[1] = 0x00;
    footer[2] = 0x00;
    footer[3] = 0x00;
    footer[4] = 0x10;  // suffix length
    footer[5] = 'D';
    footer[6] = 'F';
    footer[7] = 'U';
    footer[8] = 0x01;  // bcdDFU 1.10
    footer[9] = 0x10;
    footer[10] = static_cast<uint8_t>(vendor_id >> 8);
    footer[11] = static_cast<uint8_t>(vendor_id);
    footer[12] = static_cast<uint8_t>(product_id >> 8);
    footer[13] = static_cast<uint8_t>(product_id);
    footer[14] = static_cast<uint8_t>(bcd_firmware >> 8);
    footer[15] = static_cast<uint8_t>(bcd_firmware);
}

int atmel_flash_block(dfu_device* device, int16_t* buffer, const uint32_t base_address,
                      const uint32_t length, const int eeprom)
{
    DEBUG_MESSAGE(ATMEL_TRACE, "%s( %p, %p, %u, %u, %s )\n", __func__, static_cast<void*>(device),
                  static_cast<void*>(buffer), base_address, length, flag_text(eeprom));

    // An empty block would encode last < first, a range the bootloader would misread.
    if (nullptr == device || nullptr == buffer || 0 == length || length > ATMEL_MAX_BLOCK) {
        DEBUG_MESSAGE(ATMEL_DEBUG, "invalid arguments.\n");
        return ATMEL_ERR_ARGUMENT;
    }

    uint8_t message[ATMEL_MESSAGE_SIZE];
    std::memset(message, 0, sizeof(message));

    // AVR32 bootloaders take a 64-byte header and want the data aligned as in flash.
    const bool avr32 = (DEVICE_AVR32 == device->type);
    const uint32_t header_size = avr32 ? 64 : 32;
    const uint32_t padding = avr32 ? (base_address % 64) : 0;

    atmel_flash_populate_header(message, base_address, length, eeprom);
    DEBUG_MESSAGE(ATMEL_DEBUG, "%d bytes to MCU %06x\n", static_cast<int>(length), base_address);

    uint8_t* data = message + header_size + padding;
    for (uint32_t i = 0; i < length; i++) {
        data[i] = static_cast<uint8_t>(buffer[i] & 0xFF);
    }

    atmel_flash_populate_footer(message, data + length, 0xFFFF, 0xFFFF, 0xFFFF);

    const uint32_t message_length = header_size + padding + length + ATMEL_FOOTER_SIZE;
    DEBUG_MESSAGE(ATMEL_DEBUG, "message length: %d\n", static_cast<int>(message_length));

    const int result = dfu_download(device, message_length, message);
    if (result != static_cast<int>(message_length)) {
        if (__maybe_stalled(result)) {
            // The bootloader stalls programming of a protected chip; its status says why.
            dfu_status status;
            if (0 == dfu_get_status(device, &status)) {
                if (DFU_STATUS_ERROR_WRITE == status.bStatus) {
                    progress_break();
                    report_printf("Device is write protected.\n");
                }
                if (STATE_DFU_ERROR == status.bState)
                    dfu_clear_status(device);
            }
        } else {
            DEBUG_MESSAGE(ATMEL_DEBUG, "dfu_download failed. %d\n", result);
        }
        return ATMEL_ERR_BLOCK_SEND;
    }

    dfu_status status;
    if (0 != dfu_get_status(device, &status)) {
        DEBUG_MESSAGE(ATMEL_DEBUG, "dfu_get_status failed.\n");
        return ATMEL_ERR_BLOCK_STATUS;
    }
    if (DFU_STATUS_OK != status.bStatus) {
        DEBUG_MESSAGE(ATMEL_DEBUG, "status(%s) was not OK.\n", dfu_status_name(status.bStatus));
        return ATMEL_ERR_BLOCK_NOT_OK;
    }
    return static_cast<int>(length);
}
