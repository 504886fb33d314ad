// Bootloader command blocks: memory selection, reads, configuration, fuses, erase,
// blank check, reset and start, in the 8051, AVR and AVR32 dialects.
#include <cstdio>

#include "../engine_common.h"
#include "../engine_state.h"
#include "../progress.h"
#include "../report.h"
#include "atmel.h"

namespace {

// Upper limit on the bytes asked for by one read command. __atmel_read_page splits longer ranges
// into chunks of this size, each with its own command block and upload.
constexpr uint32_t ATMEL_MAX_TRANSFER = 1024;

// AVR32 memory units.
constexpr uint8_t ATMEL_UNIT_FLASH = 0;
// The unit that atmel_read_fuses and atmel_set_fuse work in. Its addresses 0 to 31 are fuse bits,
// one byte each, not flash locations.
constexpr uint8_t ATMEL_UNIT_FUSES = 3;
constexpr uint8_t ATMEL_UNIT_USER = 6;

// A number of status requests, not a time. __atmel_poll_status adds no pause of its own between
// tries, so the total wait depends on how long each request takes.
constexpr int ATMEL_ERASE_POLLS = 10;
constexpr int ATMEL_BLANK_CHECK_POLLS = 20;

// printf's %p takes a void*, so this drops const for the trace calls. Nothing is written through
// the result.
void* ptr(const void* p)
{
    return const_cast<void*>(p);
}

// Keeps bits 8 to 15 and drops everything above them. With lo, 0x12345 goes out as 0x23 0x45, so
// the 64 KB page has to be selected separately.
uint8_t hi(const uint32_t value)
{
    return static_cast<uint8_t>(value >> 8);
}
uint8_t lo(const uint32_t value)
{
    return static_cast<uint8_t>(value);
}

// Sends a command block; true when it went out whole.
bool send(dfu_device* device, uint8_t* command, const uint32_t length)
{
    // dfu_download's result is compared as a signed int, so a negative error and a short count
    // both come out as false.
    return static_cast<int>(length) == dfu_download(device, length, command);
}

// Makes one memory unit current on an AVR32 chip. For other types, and for a null device, it sends
// nothing and returns ATMEL_OK, so callers may select without testing the type first. The choice
// stays in force on the device, so code that needs another unit has to select it again.
int select_memory_unit(dfu_device* device, const uint8_t unit)
{
    if (nullptr == device || DEVICE_AVR32 != device->type) {
        return ATMEL_OK;
    }
    uint8_t command[4] = { 0x06, 0x03, 0x00, unit };
    if (!send(device, command, 4)) {
        DEBUG_MESSAGE(ATMEL_DEBUG, "dfu_download failed.\n");
        return ATMEL_ERR_SEND;
    }
    DEBUG_MESSAGE(ATMEL_DEBUG,
                  (ATMEL_UNIT_FUSES == unit) ? "fuses selected\n" : "flash selected\n");
    return ATMEL_OK;
}

}  // namespace

// Declared ahead of its definition because atmel_read_command and atmel_read_fuses use it earlier
// in the file.
int __atmel_read_page(dfu_device* device, const uint32_t start, const uint32_t end, uint8_t* buffer,
                      const int eeprom);
int __atmel_blank_check_internal(dfu_device* device, const uint32_t start, const uint32_t end);

int atmel_select_flash(dfu_device* device)
{
    DEBUG_MESSAGE(ATMEL_TRACE, "%s( %p )\n", __func__, ptr(device));
    return select_memory_unit(device, ATMEL_UNIT_FLASH);
}

int atmel_select_fuses(dfu_device* device)
{
    DEBUG_MESSAGE(ATMEL_TRACE, "%s( %p )\n", __func__, ptr(device));
    return select_memory_unit(device, ATMEL_UNIT_FUSES);
}

int atmel_select_user(dfu_device* device)
{
    DEBUG_MESSAGE(ATMEL_TRACE, "%s( %p )\n", __func__, ptr(device));
    return select_memory_unit(device, ATMEL_UNIT_USER);
}

// Selects the 64 KB page that the 16-bit addresses in later command blocks refer to. The block's
// form depends on the device type.
int atmel_select_page(dfu_device* device, const uint16_t mem_page)
{
    DEBUG_MESSAGE(ATMEL_TRACE, "%s( %p, %u )\n", __func__, ptr(device), mem_page);
    if (nullptr == device) {
        return ATMEL_OK;
    }
    // Stays true for types that have no page command here, such as the 8051, so for them the call
    // succeeds without any traffic.
    bool sent = true;
    if (DEVICE_AVR32 == device->type) {
        // Here the third byte 0x01 marks a page selection, and the page number takes two bytes.
        // With 0x00 in that place, AVR32 would take the block as a unit selection, as in
        // select_memory_unit.
        uint8_t command[5] = { 0x06, 0x03, 0x01, hi(mem_page), lo(mem_page) };
        sent = send(device, command, 5);
    } else if (DEVICE_AVR == device->type) {
        // AVR has room for one page byte, so only the low eight bits of mem_page are sent.
        uint8_t command[4] = { 0x06, 0x03, 0x00, lo(mem_page) };
        sent = send(device, command, 4);
    }
    if (!sent) {
        DEBUG_MESSAGE(ATMEL_DEBUG, "dfu_download failed.\n");
        return ATMEL_ERR_SEND;
    }
    return ATMEL_OK;
}

// Reads one identification or configuration byte. A result from 0 to 255 is the byte itself and a
// negative one is an error, so callers have to test the sign before using the value. On AVR32 the
// unit named by data0 is still selected afterwards.
int atmel_read_command(dfu_device* device, const uint8_t data0, const uint8_t data1)
{
    if (nullptr != device && DEVICE_AVR32 == device->type) {
        // AVR32 keeps identification bytes in memory units: D0 is the unit, D1 the address.
        uint8_t command[4] = { 0x06, 0x03, 0x00, data0 };
        if (!send(device, command, 4)) {
            DEBUG_MESSAGE(ATMEL_DEBUG, "dfu_download failed.\n");
            return ATMEL_ERR_SEND;
        }
        uint8_t byte = 0;
        // The end address is exclusive, so this asks for exactly one byte. The sum is made in 32
        // bits, so data1 = 0xFF gives the range 255 to 256 and does not wrap to zero.
        if (1 != __atmel_read_page(device, data1, data1 + 1u, &byte, 0)) {
            return ATMEL_ERR_READ_UNIT;
        }
        return byte;
    }

    DEBUG_MESSAGE(ATMEL_TRACE, "%s( %p, 0x%02x, 0x%02x )\n", __func__, ptr(device), data0, data1);

    // The other dialects take three steps in fixed order: the command names the byte, the status
    // tells whether the device accepted it, and the upload fetches it. Uploading without the
    // status check could take a refused command's reply for data.
    uint8_t command[3] = { 0x05, data0, data1 };
    if (!send(device, command, 3)) {
        DEBUG_MESSAGE(ATMEL_DEBUG, "dfu_download failed\n");
        return ATMEL_ERR_SEND;
    }
    dfu_status status;
    if (0 != dfu_get_status(device, &status)) {
        DEBUG_MESSAGE(ATMEL_DEBUG, "dfu_get_status failed\n");
        return ATMEL_ERR_READ_STATUS;
    }
    if (DFU_STATUS_OK != status.bStatus) {
        DEBUG_MESSAGE(ATMEL_DEBUG, "status(%s) was not OK.\n", dfu_status_name(status.bStatus));
        return ATMEL_ERR_READ_NOT_OK;
    }
    uint8_t byte = 0;
    if (1 != dfu_upload(device, 1, &byte)) {
        DEBUG_MESSAGE(ATMEL_DEBUG, "dfu_upload failed\n");
        return ATMEL_ERR_READ_UPLOAD;
    }
    return byte;
}

namespace {

// One bit per device type, so a single config_rows entry can serve several types. Each bit's
// position is the type's own enum value, which lets atmel_read_config build its mask with a plain
// shift.
enum : unsigned {
    ON_8051 = 1u << DEVICE_8051,
    ON_AVR = 1u << DEVICE_AVR,
    ON_AVR32 = 1u << DEVICE_AVR32
};

// Ties a data0/data1 pair to the types that understand it and to the atmel_config_info member that
// receives the answer.
struct config_row {
    uint8_t data0;
    uint8_t data1;
    unsigned types;
    int16_t atmel_config_info::*field;
};

// Seven properties are listed twice because AVR32 finds them at a different data0/data1 pair than
// 8051 and AVR. The last five rows exist for the 8051 only. A new property needs just a row here
// and a member to hold it.
const config_row config_rows[] = {
    { 0x00, 0x00, ON_8051 | ON_AVR, &atmel_config_info::bootloader_version },
    { 0x04, 0x00, ON_AVR32, &atmel_config_info::bootloader_version },
    { 0x00, 0x01, ON_8051 | ON_AVR, &atmel_config_info::id1 },
    { 0x04, 0x01, ON_AVR32, &atmel_config_info::id1 },
    { 0x00, 0x02, ON_8051 | ON_AVR, &atmel_config_info::id2 },
    { 0x04, 0x02, ON_AVR32, &atmel_config_info::id2 },
    { 0x01, 0x30, ON_8051 | ON_AVR, &atmel_config_info::manufacturer },
    { 0x05, 0x00, ON_AVR32, &atmel_config_info::manufacturer },
    { 0x01, 0x31, ON_8051 | ON_AVR, &atmel_config_info::family },
    { 0x05, 0x01, ON_AVR32, &atmel_config_info::family },
    { 0x01, 0x60, ON_8051 | ON_AVR, &atmel_config_info::product_name },
    { 0x05, 0x02, ON_AVR32, &atmel_config_info::product_name },
    { 0x01, 0x61, ON_8051 | ON_AVR, &atmel_config_info::product_revision },
    { 0x05, 0x03, ON_AVR32, &atmel_config_info::product_revision },
    { 0x01, 0x00, ON_8051, &atmel_config_info::bsb },
    { 0x01, 0x01, ON_8051, &atmel_config_info::sbv },
    { 0x01, 0x05, ON_8051, &atmel_config_info::ssb },
    { 0x01, 0x06, ON_8051, &atmel_config_info::eb },
    { 0x02, 0x00, ON_8051, &atmel_config_info::hsb },
};

}  // namespace

// Fills info by sending one atmel_read_command for each row that matches the device type. Members
// without a matching row keep what the caller put there, so the caller should initialise the
// record. For a type that matches no row, nothing is read and the result is ATMEL_OK.
int atmel_read_config(dfu_device* device, atmel_config_info* info)
{
    DEBUG_MESSAGE(ATMEL_TRACE, "%s( %p, %p )\n", __func__, ptr(device), ptr(info));
    if (nullptr == device || nullptr == info) {
        DEBUG_MESSAGE(ATMEL_DEBUG, "invalid arguments.\n");
        return ATMEL_ERR_ARGUMENT;
    }

    int retval = ATMEL_OK;
    const unsigned type_bit = 1u << device->type;
    for (const config_row& row : config_rows) {
        if (0 == (row.types & type_bit)) {
            continue;
        }
        // A failed read is kept in its field; the walk goes on.
        const int result = atmel_read_command(device, row.data0, row.data1);
        // Sixteen signed bits hold the full byte range 0 to 255 and still leave negative values
        // free to mark a failed read.
        info->*row.field = static_cast<int16_t>(result);
        if (result < 0) {
            // A later failure replaces an earlier one, so the return value is the last error.
            // Which properties failed can be seen from the negative members of info.
            retval = result;
        }
    }
    return retval;
}

namespace {

// Indexed directly by the property number in atmel_set_fuse, so the order has to follow the
// ATMEL_SET_FUSE_ values.
const char* const fuse_names[] = { "LOCK",  "EPFL",       "BOOTPROT",       "BODLEVEL", "BODHYST",
                                   "BODEN", "ISP_BOD_EN", "ISP_IO_COND_EN", "ISP_FORCE" };

// Reads device->type without a null test, so callers check the pointer first. The refusal is
// already reported to the user here, and callers only need to return an error.
bool fuse_capable(dfu_device* device)
{
    if (DEVICE_AVR32 != device->type) {
        DEBUG_MESSAGE(ATMEL_DEBUG, "target does not support fuse operation.\n");
        report_printf("target does not support fuse operation.\n");
        return false;
    }
    return true;
}

// The fuse unit holds one byte per fuse bit; a field is the bits of its bytes, lowest first.
int32_t fuse_bits(const uint8_t* fuses, const int first, const int count)
{
    // Bytes 1, 0, 1 give 1 + 0 + 4 = 5. The bytes are not masked, so the result is right only
    // while each holds 0 or 1.
    int32_t value = 0;
    for (int i = 0; i < count; i++) {
        value |= static_cast<int32_t>(fuses[first + i]) << i;
    }
    return value;
}

}  // namespace

// Reads all 32 fuse bytes in one go and then cuts them into fields. info is written only after the
// complete read has succeeded, so on failure it keeps its old contents.
int atmel_read_fuses(dfu_device* device, atmel_fuse_info* info)
{
    if (nullptr == device || nullptr == info) {
        DEBUG_MESSAGE(ATMEL_DEBUG, "invalid arguments.\n");
        return ATMEL_ERR_ARGUMENT;
    }
    if (!fuse_capable(device)) {
        return ATMEL_ERR_ARGUMENT;
    }
    // Has to come before the read: __atmel_read_page sends only addresses, and with the flash unit
    // current the same addresses would return program memory.
    if (0 != atmel_select_fuses(device)) {
        return ATMEL_ERR_FUSE_SELECT;
    }
    uint8_t fuses[32];
    if (32 != __atmel_read_page(device, 0, 32, fuses, 0)) {
        return ATMEL_ERR_FUSE_READ;
    }
    // The fields cover the 32 bytes without gap or overlap: 16 + 1 + 3 + 6 + 1 + 2 + 1 + 1 + 1.
    // atmel_set_fuse uses the same positions, so a change to one has to be made in both.
    info->lock = fuse_bits(fuses, 0, 16);
    info->epfl = fuses[16];
    info->bootprot = fuse_bits(fuses, 17, 3);
    info->bodlevel = fuse_bits(fuses, 20, 6);
    info->bodhyst = fuses[26];
    info->boden = fuse_bits(fuses, 27, 2);
    info->isp_bod_en = fuses[29];
    info->isp_io_cond_en = fuses[30];
    info->isp_force = fuses[31];
    return ATMEL_OK;
}

// Writes one fuse field by spreading value over one cell per bit and passing the cells to
// atmel_flash_block. Brown-out fields are refused with a message, and an unknown property gets its
// own error code.
int atmel_set_fuse(dfu_device* device, const uint8_t property, const uint32_t value)
{
    if (nullptr == device) {
        DEBUG_MESSAGE(ATMEL_DEBUG, "invalid arguments.\n");
        return ATMEL_ERR_ARGUMENT;
    }
    if (!fuse_capable(device)) {
        return ATMEL_ERR_ARGUMENT;
    }
    if (0 != atmel_select_fuses(device)) {
        return ATMEL_ERR_FUSE_SELECT;
    }

    // One cell per fuse bit, holding that bit's value (0 or 1), the form reads return.
    int16_t cells[16];
    uint32_t address = 0;
    uint32_t count = 0;
    // Picks where the field starts in the fuse unit and how many bits it has. BOOTPROT, for
    // example, takes the three cells at 17, 18 and 19.
    switch (property) {
        case ATMEL_SET_FUSE_LOCK:
            address = 0;
            count = 16;
            break;
        case ATMEL_SET_FUSE_EPFL:
            address = 16;
            count = 1;
            break;
        case ATMEL_SET_FUSE_BOOTPROT:
            address = 17;
            count = 3;
            break;
        case ATMEL_SET_FUSE_ISP_IO_COND_EN:
            address = 30;
            count = 1;
            break;
        case ATMEL_SET_FUSE_ISP_FORCE:
            address = 31;
            count = 1;
            break;
        case ATMEL_SET_FUSE_BODLEVEL:
        case ATMEL_SET_FUSE_BODHYST:
        case ATMEL_SET_FUSE_BODEN:
        case ATMEL_SET_FUSE_ISP_BOD_EN:
            // A wrong brown-out setting can keep the chip in reset for good.
            DEBUG_MESSAGE(ATMEL_DEBUG, "Setting %s can break your chip. Operation not performed\n",
                          fuse_names[property]);
            DEBUG_MESSAGE(ATMEL_DEBUG,
                          "Rebuild with the SUPPORT_SET_BOD_FUSES #define enabled if you "
                          "really want to do this.\n");
            report_printf("Setting %s can break your chip. Operation not performed.\n",
                          fuse_names[property]);
            return ATMEL_ERR_ARGUMENT;
        default:
            DEBUG_MESSAGE(ATMEL_DEBUG, "Fuse bits unrecognized\n");
            report_printf("Fuse bits unrecognized.\n");
            return ATMEL_ERR_FUSE_UNKNOWN;
    }
    for (uint32_t i = 0; i < count; i++) {
        // Lowest bit first, the reverse of fuse_bits. BOOTPROT with value 6 becomes the cells 0,
        // 1, 1. Bits of value beyond count are not sent.
        cells[i] = static_cast<int16_t>((value >> i) & 1u);
    }

    if (atmel_flash_block(device, cells, address, count, 0) < 0) {
        return ATMEL_ERR_FUSE_WRITE;
    }
    return ATMEL_OK;
}

// Writes one configuration byte and returns the status the device answers with, so DFU_STATUS_OK
// means success. Failures before a status arrives have their own ATMEL_ERR_ codes.
int atmel_set_config(dfu_device* device, const uint8_t property, const uint8_t value)
{
    DEBUG_MESSAGE(ATMEL_TRACE, "%s( %p, %d, 0x%02x )\n", __func__, ptr(device), property, value);

    // Indexed by property, so the rows have to keep the order of the ATMEL_SET_CONFIG_ values. The
    // last two bytes of each row are the data0/data1 pair that config_rows uses to read the same
    // property back.
    static const uint8_t blocks[5][3] = {
        { 0x04, 0x01, 0x00 },  // BSB
        { 0x04, 0x01, 0x01 },  // SBV
        { 0x04, 0x01, 0x05 },  // SSB
        { 0x04, 0x01, 0x06 },  // EB
        { 0x04, 0x02, 0x00 },  // HSB
    };
    // Keeps property inside the five rows of blocks, with HSB as the last valid index.
    if (property > ATMEL_SET_CONFIG_HSB) {
        return ATMEL_ERR_ARGUMENT;
    }
    uint8_t command[4] = { blocks[property][0], blocks[property][1], blocks[property][2], value };
    if (!send(device, command, 4)) {
        DEBUG_MESSAGE(ATMEL_DEBUG, "dfu_download failed\n");
        return ATMEL_ERR_COMMAND_SEND;
    }
    dfu_status status;
    if (0 != dfu_get_status(device, &status)) {
        DEBUG_MESSAGE(ATMEL_DEBUG, "dfu_get_status failed\n");
        return ATMEL_ERR_NO_STATUS;
    }
    // Write protection gets a message of its own, but the status is still returned below, so the
    // caller sees the failure too.
    if (DFU_STATUS_ERROR_WRITE == status.bStatus) {
        progress_break();
        report_printf("Device is write protected.\n");
    }
    return status.bStatus;
}

// Polls the status of a long operation: a busy chip may let the request fail until it is
// done, so a failed transfer is asked again. The status, errUNKNOWN when no poll got through
// (atmel_status_transfer_error says why), or ATMEL_ERR_NO_STATUS for a short reply every time.
int __atmel_poll_status(dfu_device* device, const int polls)
{
    // Cleared first so that an error left by an earlier operation can't be taken for the result of
    // this one.
    engine.run.status.transfer_error = 0;
    int error = 0;
    for (int i = 0; i < polls; i++) {
        dfu_status status;
        // A short reply uses up a try but records no error. One real transfer error among the
        // tries is therefore enough to change the final result from ATMEL_ERR_NO_STATUS to
        // errUNKNOWN.
        if (0 != dfu_get_status(device, &status)) {
            continue;
        }
        // The first status that gets through ends the polling, even when it reports a failure.
        // Only failed requests are repeated.
        if (0 == status.transfer_error) {
            return status.bStatus;
        }
        error = status.transfer_error;
    }
    if (0 == error) {
        return ATMEL_ERR_NO_STATUS;
    }
    // The device can also report errUNKNOWN by itself. A nonzero transfer_error is what tells the
    // caller that this one stands for a transfer that never got through.
    engine.run.status.transfer_error = error;
    engine.run.status.polls = polls;
    return DFU_STATUS_ERROR_UNKNOWN;
}

int atmel_status_transfer_error()
{
    return engine.run.status.transfer_error;
}

// Written only when polling gives up on a transfer error, so the count means something only while
// atmel_status_transfer_error is nonzero.
int atmel_status_polls()
{
    return engine.run.status.polls;
}

// Starts an erase and waits for its outcome. The result is the device's status, or an ATMEL_ERR_
// code when the mode is out of range, the command fails to go out or no status can be read.
int atmel_erase_flash(dfu_device* device, const uint8_t mode)
{
    DEBUG_MESSAGE(ATMEL_TRACE, "%s( %p, %d )\n", __func__, ptr(device), mode);

    // Cleared here as well as in __atmel_poll_status, because the early returns below never reach
    // the polling and would otherwise leave an old error visible.
    engine.run.status.transfer_error = 0;
    // Indexed by mode. The range check relies on ATMEL_ERASE_ALL being the last index, so a new
    // mode needs both an entry here and a matching bound.
    static const uint8_t erase_codes[] = { 0x00, 0x20, 0x40, 0x80, 0xFF };
    if (mode > ATMEL_ERASE_ALL) {
        return ATMEL_ERR_ARGUMENT;
    }
    uint8_t command[3] = { 0x04, 0x00, erase_codes[mode] };
    if (!send(device, command, 3)) {
        DEBUG_MESSAGE(ATMEL_DEBUG, "dfu_download failed\n");
        return ATMEL_ERR_COMMAND_SEND;
    }
    // A chip erase takes a while; the bootloader answers once it is done.
    return __atmel_poll_status(device, ATMEL_ERASE_POLLS);
}

// Only sends the request; the caller has to poll for the outcome. Both addresses are inclusive and
// only their low 16 bits are sent, so they have to be offsets inside one 64 KB page.
int __atmel_blank_check_internal(dfu_device* device, const uint32_t start, const uint32_t end)
{
    DEBUG_MESSAGE(ATMEL_TRACE, "%s( %p, 0x%08x, 0x%08x )\n", __func__, ptr(device), start, end);
    uint8_t command[6] = { 0x03, 0x01, hi(start), lo(start), hi(end), lo(end) };
    if (!send(device, command, 6)) {
        DEBUG_MESSAGE(ATMEL_DEBUG, "dfu_download failed.\n");
        return ATMEL_ERR_COMMAND_SEND;
    }
    return ATMEL_OK;
}

// Checks that start to end, both inclusive, is erased. Since start has to be below end, a range of
// a single byte is refused. The result is the device's status after polling, or an ATMEL_ERR_
// code.
int atmel_blank_check(dfu_device* device, const uint32_t start, const uint32_t end)
{
    DEBUG_MESSAGE(ATMEL_TRACE, "%s( %p, 0x%08x, 0x%08x )\n", __func__, ptr(device), start, end);
    engine.run.status.transfer_error = 0;
    if (nullptr == device || start >= end) {
        DEBUG_MESSAGE(ATMEL_DEBUG, "invalid arguments.\n");
        return ATMEL_ERR_ARGUMENT;
    }

    // A range ending below 0xFFFF fits one command and is sent without any selection, so it relies
    // on the unit and page already current on the device. An end of exactly 0xFFFF takes the paged
    // route.
    if (end < 0xFFFF) {
        if (0 != __atmel_blank_check_internal(device, start, end)) {
            DEBUG_MESSAGE(ATMEL_DEBUG, "erase chip failed.\n");
            return ATMEL_ERR_CHECK_SEND;
        }
        progress_advance(end - start + 1);
    } else {
        if (0 != atmel_select_flash(device)) {
            return ATMEL_ERR_COMMAND_SEND;
        }
        // Each page checks exactly its own part of [start, end].
        for (uint32_t page = start / ATMEL_PAGE_BYTES; page <= end / ATMEL_PAGE_BYTES; page++) {
            const uint32_t page_first = page * ATMEL_PAGE_BYTES;
            const uint32_t page_last = page_first + (ATMEL_PAGE_BYTES - 1);
            // For 0xFF00 to 0x100FF, page 0 checks offsets 0xFF00 to 0xFFFF and page 1 checks
            // offsets 0x0000 to 0x00FF.
            const uint32_t first = (start > page_first) ? start : page_first;
            const uint32_t last = (end < page_last) ? end : page_last;
            if (0 != atmel_select_page(device, static_cast<uint16_t>(page))) {
                return ATMEL_ERR_COMMAND_SEND;
            }
            if (0 != __atmel_blank_check_internal(device, first - page_first, last - page_first)) {
                return ATMEL_ERR_COMMAND_SEND;
            }
            progress_advance(last - first + 1);
        }
    }

    const int status = __atmel_poll_status(device, ATMEL_BLANK_CHECK_POLLS);
    if (ATMEL_ERR_NO_STATUS == status) {
        DEBUG_MESSAGE(ATMEL_DEBUG, "erase chip failed.\n");
    }
    return status;
}

// Reads start up to but not including end from the unit and page already selected, and returns the
// number of bytes. Both have to be offsets within one page, because only 16 address bits are sent.
// An empty range sends nothing and returns 0. After a failure the buffer may already hold the
// earlier chunks.
int __atmel_read_page(dfu_device* device, const uint32_t start, const uint32_t end, uint8_t* buffer,
                      const int eeprom)
{
    DEBUG_MESSAGE(ATMEL_TRACE, "%s( %p, %u, %u, %p, %s )\n", __func__, ptr(device), start, end,
                  ptr(buffer), flag_text(eeprom));

    uint32_t first = start;
    uint32_t remaining = end - start;
    while (remaining > 0) {
        const uint32_t chunk = (remaining < ATMEL_MAX_TRANSFER) ? remaining : ATMEL_MAX_TRANSFER;
        // The command block wants an inclusive last address. A read of 0 to 2500 goes out as
        // 0-1023, 1024-2047 and 2048-2499.
        const uint32_t last = first + chunk - 1;
        uint8_t command[6] = { 0x03,      static_cast<uint8_t>((eeprom == 1) ? 0x02 : 0x00),
                               hi(first), lo(first),
                               hi(last),  lo(last) };
        if (!send(device, command, 6)) {
            DEBUG_MESSAGE(ATMEL_DEBUG, "dfu_download failed\n");
            return ATMEL_ERR_PAGE_READ;
        }

        const int result = dfu_upload(device, chunk, buffer);
        // The failed upload doesn't say why, so the device's status is asked for to choose the
        // message. The caller still gets the upload's own error, not that status.
        if (result < 0) {
            DEBUG_MESSAGE(ATMEL_DEBUG, "result: %d\n", result);
            progress_break();
            dfu_status status;
            if (0 != dfu_get_status(device, &status)) {
                report_printf("Device is unresponsive.\n");
            } else if (DFU_STATUS_ERROR_FILE == status.bStatus) {
                report_printf("The device is read protected.\n");
            } else {
                report_printf("Unknown error.  Try enabling debug.\n");
            }
            return result;
        }
        // The rest of the chunk never arrived; the buffer must not pass for memory contents.
        if (result != static_cast<int>(chunk)) {
            DEBUG_MESSAGE(ATMEL_DEBUG, "short read: %d of %u bytes\n", result, chunk);
            return ATMEL_ERR_PAGE_READ;
        }
        first += chunk;
        buffer += chunk;
        remaining -= chunk;
        progress_advance(chunk);
    }
    return static_cast<int>(end - start);
}

// Reads start up to but not including end, which may span several 64 KB pages, and returns the
// byte count. It selects unit and page itself, so an earlier fuse or identification read on AVR32
// doesn't disturb it. Only the value 1 turns on eeprom or user.
int atmel_read_flash(dfu_device* device, const uint32_t start, const uint32_t end, uint8_t* buffer,
                     const size_t buffer_length, const int eeprom, const int user)
{
    DEBUG_MESSAGE(ATMEL_TRACE, "%s( %p, 0x%08x, 0x%08x, %p, %u, %s )\n", __func__, ptr(device),
                  start, end, ptr(buffer), static_cast<unsigned>(buffer_length), flag_text(eeprom));

    if (nullptr == buffer || nullptr == device || start >= end) {
        DEBUG_MESSAGE(ATMEL_DEBUG, "invalid arguments.\n");
        return ATMEL_ERR_ARGUMENT;
    }
    if (buffer_length < end - start) {
        DEBUG_MESSAGE(ATMEL_DEBUG, "buffer isn't large enough - bytes needed: %d : %d.\n",
                      static_cast<int>(end - start), static_cast<int>(buffer_length));
        return ATMEL_ERR_BUFFER;
    }

    const bool user_page = (user == 1);
    // Has to come before the page selection in the loop. AVR32 reads from whichever unit is
    // current, and that may still be the fuse unit.
    if (DEVICE_AVR32 == device->type) {
        const int result = user_page ? atmel_select_user(device) : atmel_select_flash(device);
        if (0 != result) {
            return ATMEL_ERR_SELECT_UNIT;
        }
    }

    // One chunk per 64 KB page, addressed by its offset inside the page.
    uint32_t address = start;
    while (address < end) {
        const uint32_t page = address / ATMEL_PAGE_BYTES;
        // For 0xFF00 to 0x10100, the first pass reads 0x100 bytes at offset 0xFF00 of page 0 and
        // the second reads 0x100 bytes at offset 0 of page 1.
        const uint32_t page_end = (page + 1) * ATMEL_PAGE_BYTES;
        const uint32_t chunk_end = (end < page_end) ? end : page_end;
        const uint32_t chunk = chunk_end - address;
        // The user page is a unit of its own, already selected above, so no flash page is chosen
        // for it.
        if (!user_page && 0 != atmel_select_page(device, static_cast<uint16_t>(page))) {
            return ATMEL_ERR_SELECT_PAGE;
        }
        const uint32_t offset = address % ATMEL_PAGE_BYTES;
        if (static_cast<int>(chunk) !=
            __atmel_read_page(device, offset, offset + chunk, buffer, eeprom)) {
            // The specific cause is replaced by one code here. For a failed upload,
            // __atmel_read_page has already told the user the reason.
            return ATMEL_ERR_READ;
        }
        buffer += chunk;
        address = chunk_end;
    }
    return static_cast<int>(end - start);
}

// The error code tells the two steps apart: ATMEL_ERR_SEND means the block did not go out,
// ATMEL_ERR_FINISH that the empty download after it failed.
int atmel_reset(dfu_device* device)
{
    DEBUG_MESSAGE(ATMEL_TRACE, "%s( %p )\n", __func__, ptr(device));
    uint8_t command[3] = { 0x04, 0x03, 0x00 };
    if (!send(device, command, 3)) {
        DEBUG_MESSAGE(ATMEL_DEBUG, "dfu_download failed.\n");
        return ATMEL_ERR_SEND;
    }
    // As for start: the block only arms the reset, the empty download carries it out.
    if (0 != dfu_download(device, 0, nullptr)) {
        DEBUG_MESSAGE(ATMEL_DEBUG, "dfu_download failed.\n");
        return ATMEL_ERR_FINISH;
    }
    return ATMEL_OK;
}

// Works in the same two steps as atmel_reset, with a different block. No status is read
// afterwards, so ATMEL_OK says that both transfers went out, not that the application is running.
int atmel_start_app(dfu_device* device)
{
    DEBUG_MESSAGE(ATMEL_TRACE, "%s( %p )\n", __func__, ptr(device));
    uint8_t command[5] = { 0x04, 0x03, 0x01, 0x00, 0x00 };
    if (!send(device, command, 5)) {
        DEBUG_MESSAGE(ATMEL_DEBUG, "dfu_download failed.\n");
        return ATMEL_ERR_SEND;
    }
    // The bootloader leaves for the application on the empty download that ends the transfer.
    if (0 != dfu_download(device, 0, nullptr)) {
        DEBUG_MESSAGE(ATMEL_DEBUG, "dfu_download failed.\n");
        return ATMEL_ERR_FINISH;
    }
    return ATMEL_OK;
}
