// Reads Intel HEX files into memory images (one int16_t cell per target byte, -1 = undefined).
#include "intel_hex.h"

#include "platform_file.h"
#include "report.h"

#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>

// The Windows C library names the stream lock and the unlocked read its own way.
#define getc_unlocked _getc_nolock
#define flockfile _lock_file
#define funlockfile _unlock_file
#endif

namespace {

// Standard input can be read once: the reader closes it afterwards like any file. A fact of
// the process, not of one engine run, so it stays out of the engine's state record.
std::atomic<bool> stdin_closed{ false };

// Value of each hexadecimal digit, -1 for any other character (EOF maps to -1 too).
struct hex_digit_table {
    int8_t value[256];
    constexpr hex_digit_table() : value()
    {
        for (int i = 0; i < 256; ++i)
            value[i] = -1;
        for (int i = 0; i < 10; ++i)
            value['0' + i] = static_cast<int8_t>(i);
        for (int i = 0; i < 6; ++i) {
            value['a' + i] = static_cast<int8_t>(10 + i);
            value['A' + i] = static_cast<int8_t>(10 + i);
        }
    }
};
constexpr hex_digit_table hex_digits;

inline int __hex_digit(int c)
{
    return (c < 0 || c > 255) ? -1 : hex_digits.value[c];
}

// Two hex digits into a byte. Returns the byte, -1 when input ended before the first digit,
// -2 when the pair is anything but two hex digits. The caller holds the stream's lock.
inline int __read_hex_byte(FILE* fp)
{
    const int c1 = getc_unlocked(fp);
    if (c1 == EOF)
        return -1;
    const int hi = __hex_digit(c1);
    if (hi < 0)
        return -2;
    const int lo = __hex_digit(getc_unlocked(fp));
    if (lo < 0)
        return -2;
    return (hi << 4) | lo;
}

int __parse_hex_line_locked(FILE* fp, hex_record* record)
{
    const int colon = getc_unlocked(fp);
    if (colon == EOF)
        return HEX_LINE_END_OF_INPUT;
    if (colon != ':')
        return HEX_LINE_BAD_HEADER;

    int header[4];
    for (int& b : header) {
        b = __read_hex_byte(fp);
        if (b < 0)
            return HEX_LINE_BAD_HEADER;
    }
    record->count = static_cast<uint32_t>(header[0]);
    record->address = static_cast<uint32_t>(header[1]) * 256u + static_cast<uint32_t>(header[2]);
    record->type = static_cast<uint32_t>(header[3]);

    for (uint32_t i = 0; i < record->count; ++i) {
        const int b = __read_hex_byte(fp);
        if (b == -1)
            return HEX_LINE_DATA_CUT;
        if (b < 0)
            return HEX_LINE_DATA_NOT_HEX;
        record->data[i] = static_cast<uint8_t>(b);
    }

    const int sum = __read_hex_byte(fp);
    if (sum == -1)
        return HEX_LINE_CHECKSUM_CUT;
    if (sum < 0)
        return HEX_LINE_CHECKSUM_NOT_HEX;
    record->checksum = static_cast<uint32_t>(sum);

    // The last record may end with the file instead of a line end, as many tools write it.
    int c = getc_unlocked(fp);
    if (c == EOF)
        return HEX_RECORD_OK;
    if (c == '\r')
        c = getc_unlocked(fp);
    if (c != '\n' && c != EOF)
        return HEX_LINE_TRAILING;
    return HEX_RECORD_OK;
}

// How long a FIFO without data may take to get a writer before it is read as it stands.
constexpr int fifo_writer_wait_ms = 2000;

#ifndef _WIN32
// Opening a FIFO that has no writer would block for ever. Open it without waiting and give a
// writer a moment to turn up; a FIFO that stays without a writer and data is refused with
// ETIMEDOUT. A directory opens but cannot be read: EISDIR. Null with errno set on failure.
FILE* __open_input(const char* filename)
{
    const int fd = open(filename, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat st;
    const bool known = fstat(fd, &st) == 0;
    if (known && S_ISDIR(st.st_mode)) {
        close(fd);
        errno = EISDIR;
        return nullptr;
    }
    int pushed_back = EOF;
    if (known && S_ISFIFO(st.st_mode)) {
        struct pollfd waiting = { fd, POLLIN, 0 };
        if (poll(&waiting, 1, fifo_writer_wait_ms) == 0) {
            // A writer that holds the FIFO open without writing yet is waited for by the
            // blocking reads below; only an empty FIFO with no writer at all is given up on.
            unsigned char byte = 0;
            const ssize_t got = read(fd, &byte, 1);
            if (got == 0) {
                close(fd);
                errno = ETIMEDOUT;
                return nullptr;
            }
            if (got == 1)
                pushed_back = byte;
        }
    }
    const int flags = fcntl(fd, F_GETFL);
    FILE* fp =
        (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) ? nullptr : fdopen(fd, "rb");
    if (fp == nullptr) {
        const int error = errno;
        close(fd);
        errno = error;
        return nullptr;
    }
    if (pushed_back != EOF)
        ungetc(pushed_back, fp);
    return fp;
}
#endif

// "standard input" or the file's name, for messages.
const char* __input_name(const char* filename)
{
    return strcmp(filename, "STDIN") == 0 ? "standard input" : filename;
}

// Why a line was refused, from parse_hex_line's and check_hex_record's codes.
const char* __parse_failure(const int parsed, const int checked)
{
    switch (parsed) {
        case HEX_LINE_END_OF_INPUT:
            return "the file ends before its end-of-file record";
        case HEX_LINE_BAD_HEADER:
            return "a record starts with ':' and a header of hex digits";
        case HEX_LINE_DATA_CUT:
            return "the record ends before its data";
        case HEX_LINE_DATA_NOT_HEX:
            return "the data holds a character that is not a hex digit";
        case HEX_LINE_CHECKSUM_CUT:
            return "the record ends before its checksum";
        case HEX_LINE_CHECKSUM_NOT_HEX:
            return "the checksum holds a character that is not a hex digit";
        case HEX_LINE_TRAILING:
            return "the record goes on after its checksum";
        default:
            break;
    }
    switch (checked) {
        case HEX_CHECK_CHECKSUM:
            return "wrong checksum";
        case HEX_CHECK_TYPE:
            return "unsupported record type";
        default:
            return "the record's length or address does not fit its type";
    }
}

void __close_input(FILE* fp)
{
    if (fp == stdin)
        stdin_closed = true;
    fclose(fp);
}

}  // namespace

int parse_hex_line(FILE* fp, hex_record* record)
{
    flockfile(fp);
    const int result = __parse_hex_line_locked(fp, record);
    funlockfile(fp);
    return result;
}

uint8_t hex_record_checksum(const hex_record* record)
{
    uint32_t sum =
        record->count + record->type + record->checksum + (record->address >> 8) + record->address;
    const uint32_t count =
        record->count < sizeof record->data ? record->count : sizeof record->data;
    for (uint32_t i = 0; i < count; ++i)
        sum += record->data[i];
    return static_cast<uint8_t>(sum & 0xFF);
}

int check_hex_record(const hex_record* record)
{
    if (hex_record_checksum(record) != 0)
        return HEX_CHECK_CHECKSUM;

    switch (record->type) {
        case 0:
            return HEX_RECORD_OK;
        case 1:
            return record->count == 0 ? HEX_RECORD_OK : HEX_CHECK_END_OF_FILE;
        case 2:
            return (record->address == 0 && record->count == 2 && (record->data[1] & 0x07) == 0)
                       ? HEX_RECORD_OK
                       : HEX_CHECK_SEGMENT;
        case 3:
            return HEX_RECORD_ACCEPTED;
        case 4:
            return (record->address == 0 && record->count == 2) ? HEX_RECORD_OK : HEX_CHECK_LINEAR;
        case 5:
            return (record->address == 0 && record->count == 4) ? HEX_RECORD_OK
                                                                : HEX_CHECK_START_LINEAR;
        default:
            // Kept on purpose, before the reader's own line: tests/hex pins it.
            report_printf("Unsupported type. %d\n", static_cast<int>(record->type));
            return HEX_CHECK_TYPE;
    }
}

void convert_hex_address(hex_record* record)
{
    const uint32_t d0 = record->data[0], d1 = record->data[1];
    const uint32_t d2 = record->data[2], d3 = record->data[3];
    switch (record->type) {
        case 2:
            record->address = ((d0 << 8) | d1) << 4;
            break;
        case 4:
            record->address = ((d0 << 8) | d1) << 16;
            break;
        case 5:
            record->address = (d0 << 24) | (d1 << 16) | (d2 << 8) | d3;
            break;
        default:
            break;
    }
}

int read_hex_record(FILE* fp, hex_record* record)
{
    if (parse_hex_line(fp, record) != HEX_RECORD_OK)
        return HEX_RECORD_REFUSED;
    const int check = check_hex_record(record);
    if (check == HEX_RECORD_ACCEPTED)
        return HEX_RECORD_OK;  // start segment address: no effect on the image
    if (check != HEX_RECORD_OK)
        return HEX_RECORD_REFUSED;
    convert_hex_address(record);
    return HEX_RECORD_OK;
}

int16_t* intel_hex_to_buffer(const char* filename, int max_size, int* usage, int* error_val)
{
    hex_counts counts = {};
    int16_t* image = intel_hex_read(filename, max_size, &counts, error_val);
    if (usage)
        *usage = counts.bytes > INT_MAX ? INT_MAX : static_cast<int>(counts.bytes);
    return image;
}

namespace {

// Where the AVR32 user page lies in a linker's address space, after the reader's 31-bit mask.
constexpr int64_t user_page_offset = 0x800000;
constexpr uint32_t user_page_base = 0x80800000u;
// Where AVR32 flash lies in a linker's address space; below it are RAM and the peripherals.
constexpr int64_t avr32_flash_base = 0x80000000;

enum read_mode { read_folded, read_offsets, read_avr32_flash, read_user_page };

// Puts byte into cell; false when the file gave the cell another value already.
inline bool __store(int16_t& cell, const uint8_t byte)
{
    if (cell >= 0 && cell != byte)
        return false;
    cell = byte;
    return true;
}

int16_t* __read_image(const char* filename, int max_size, hex_counts* counts, int* error_val,
                      const read_mode mode)
{
    const bool user_page = mode == read_user_page;
    if (filename == nullptr || max_size <= 0) {
        report_printf("Invalid filename or max_size.\n");
        if (error_val)
            *error_val = HEX_FILE_ARGUMENT;
        return nullptr;
    }

    FILE* fp = nullptr;
    errno = 0;
    if (strcmp(filename, "STDIN") == 0) {
        if (!stdin_closed)
            fp = stdin;
        else
            errno = EBADF;
#ifdef _WIN32
        // Bytes as they come: text mode would end the input at a 0x1A byte.
        if (fp != nullptr)
            _setmode(_fileno(fp), _O_BINARY);
#endif
    } else {
#ifdef _WIN32
        // Binary: the reader takes CR LF itself, and Windows' text mode would stop at 0x1A.
        fp = platform_fopen(filename, "rb");
#else
        fp = __open_input(filename);
#endif
    }
    if (fp == nullptr) {
        if (errno == ETIMEDOUT) {
            report_printf("Error opening the file %s: no data within %d s.\n", filename,
                          fifo_writer_wait_ms / 1000);
        } else if (strcmp(filename, "STDIN") == 0 && errno == EBADF) {
            report_printf("Error opening the file: standard input was read already.\n");
        } else {
            report_printf("Error opening the file %s: %s.\n", filename,
                          errno != 0 ? strerror(errno) : "unknown error");
        }
        if (error_val)
            *error_val = HEX_FILE_OPEN;
        return nullptr;
    }

    const size_t cells = static_cast<size_t>(max_size);
    int16_t* memory = static_cast<int16_t*>(malloc(cells * sizeof(int16_t)));
    if (memory == nullptr) {
        report_printf("Error getting the needed memory.\n");
        if (error_val)
            *error_val = HEX_FILE_MEMORY;
        __close_input(fp);
        return nullptr;
    }
    // All bits set is -1 in every cell.
    memset(memory, 0xFF, cells * sizeof(int16_t));
    hex_counts local_counts = {};
    hex_counts& counted = counts ? *counts : local_counts;

    // Offsets never exceed 0x7FFFFFFF and a record adds at most 0xFFFF + 254, so 64-bit
    // addresses cannot overflow.
    int64_t address_offset = 0;
    uint32_t file_offset = 0;  // as the file wrote it, for messages
    int ignore_user_page_data = 0;
    bool failure = true;
    int status = 0;
    int64_t line = 0;
    hex_record record;

    // AVR32 flash: data below the flash goes into an image of its own until the end shows
    // whether the file uses the chip's addresses (then it is left out) or flash offsets (then
    // it is the image). A refusal among it waits for that too; the first one counts.
    bool chip_addresses = false;
    int16_t* below = nullptr;
    int64_t below_bytes = 0;
    uint32_t below_first = 0, below_last = 0;
    char deferred[320] = "";
    int deferred_status = 0;
    char refusal[320];

    for (;;) {
        ++line;
        const int parsed = parse_hex_line(fp, &record);
        const int checked = (parsed == HEX_RECORD_OK) ? check_hex_record(&record) : HEX_RECORD_OK;
        if ((parsed != HEX_RECORD_OK) ||
            (checked != HEX_RECORD_OK && checked != HEX_RECORD_ACCEPTED)) {
            if (parsed == HEX_LINE_END_OF_INPUT && line == 1)
                report_printf("Error parsing the line: %s is empty.\n", __input_name(filename));
            else
                report_printf("Error parsing line %" PRId64 " of %s: %s.\n", line,
                              __input_name(filename), __parse_failure(parsed, checked));
            status = HEX_FILE_PARSE;
            break;
        }
        // A start segment address (type 3) is accepted and has no effect on the image.
        if (checked == HEX_RECORD_OK)
            convert_hex_address(&record);

        if (record.type == 0) {
            // Where the file puts the record's first byte.
            const int64_t at = static_cast<int64_t>(file_offset) + record.address;
            int64_t address = address_offset + record.address;
            int16_t* image = memory;
            bool below_flash = false;
            if (user_page) {
                // The user page is addressed from 0, or at its own base as a linker places it;
                // the flash's own addresses (0x80000000..) are not the user page.
                const int64_t base = user_page_base;
                if (at >= base && at + record.count <= base + max_size) {
                    address = at - base;
                } else if (at + record.count <= max_size) {
                    address = at;
                } else {
                    report_printf("Line %" PRId64 " of %s puts data at 0x%" PRIX64
                                  ", outside the user page (0x%08" PRIX32 "-0x%08" PRIX32
                                  ", or 0x0-0x%X): flash-user programs the user page alone.\n",
                                  line, __input_name(filename), static_cast<uint64_t>(at),
                                  user_page_base,
                                  user_page_base + static_cast<uint32_t>(max_size) - 1u,
                                  static_cast<unsigned>(max_size - 1));
                    status = HEX_FILE_ADDRESS;
                    break;
                }
            } else if (mode == read_offsets) {
                address = at;
            } else if (mode == read_avr32_flash) {
                chip_addresses = chip_addresses || at >= avr32_flash_base;
                if (at >= avr32_flash_base) {
                    address = at - avr32_flash_base;
                } else if (!ignore_user_page_data) {
                    below_flash = true;
                    address = at;
                    if (below == nullptr) {
                        below = static_cast<int16_t*>(malloc(cells * sizeof(int16_t)));
                        if (below == nullptr) {
                            report_printf("Error getting the needed memory.\n");
                            status = HEX_FILE_MEMORY;
                            break;
                        }
                        memset(below, 0xFF, cells * sizeof(int16_t));
                    }
                    image = below;
                }
            }
            for (uint32_t i = 0; i < record.count; ++i) {
                if (!ignore_user_page_data || user_page) {
                    int refused = 0;
                    if (address < 0 || address >= max_size) {
                        snprintf(refusal, sizeof refusal,
                                 "Address error. address = %lld >= max_size = %d (line %" PRId64
                                 " of %s)\n",
                                 static_cast<long long>(address), max_size, line,
                                 __input_name(filename));
                        refused = HEX_FILE_ADDRESS;
                    } else if (!__store(image[address], record.data[i])) {
                        snprintf(refusal, sizeof refusal,
                                 "Line %" PRId64 " of %s puts 0x%02X at 0x%08" PRIX64
                                 ", where the file already put 0x%02X: it defines that byte "
                                 "twice.\n",
                                 line, __input_name(filename), record.data[i],
                                 static_cast<uint64_t>(at + i), image[address]);
                        refused = HEX_FILE_CONFLICT;
                    }
                    if (refused != 0 && !below_flash) {
                        report_printf("%s", refusal);
                        status = refused;
                        break;
                    }
                    if (refused != 0 && deferred_status == 0) {
                        memcpy(deferred, refusal, sizeof deferred);
                        deferred_status = refused;
                    }
                    ++address;
                } else {
                    ++counted.user_page;
                }
                if (below_flash) {
                    const uint32_t byte_at = static_cast<uint32_t>(at + i);
                    below_first =
                        (below_bytes == 0 || byte_at < below_first) ? byte_at : below_first;
                    below_last = (below_bytes == 0 || byte_at > below_last) ? byte_at : below_last;
                    ++below_bytes;
                }
                ++counted.bytes;
            }
            if (status != 0)
                break;
        } else if (record.type == 2 || record.type == 4 || record.type == 5) {
            // A start address (type 5) says where execution begins, not where data goes.
            if (record.type != 5) {
                file_offset = record.address;
                address_offset = record.address & 0x7FFFFFFFu;
                // Offsets take the address whole: the chip has no user page up there.
                ignore_user_page_data =
                    ((mode == read_offsets ? static_cast<int64_t>(file_offset) : address_offset) ==
                     user_page_offset)
                        ? 1
                        : 0;
            }
            // Kept on purpose: these diagnostic lines, "failure = 0" and "memory = NULL" are part
            // of the reader's stderr, which tests/hex (address_lines), tests/commands and
            // tests/cli (readerLine) compare whole.
            report_note("IgnoreUserPageData = %d \n", ignore_user_page_data);
            report_note("record.address = %d \n", static_cast<int32_t>(record.address));
            report_note("address_offset = %d \n", static_cast<int>(address_offset));
            report_note("record.type = %d \n", static_cast<int>(record.type));
            report_note("recordCount = %" PRId64 " \n", counted.records);
        }

        ++counted.records;

        if (record.type == 1) {
            if (below_bytes > 0 && chip_addresses) {
                counted.below_first =
                    (counted.below_flash == 0 || below_first < counted.below_first)
                        ? below_first
                        : counted.below_first;
                counted.below_last = (counted.below_flash == 0 || below_last > counted.below_last)
                                         ? below_last
                                         : counted.below_last;
                counted.below_flash += below_bytes;
            } else if (below_bytes > 0 && deferred_status != 0) {
                report_printf("%s", deferred);
                status = deferred_status;
                break;
            } else if (below_bytes > 0) {
                // Flash offsets: nothing lies at the chip's addresses, so this is the image.
                int16_t* const offsets = below;
                below = memory;
                memory = offsets;
            }
            failure = false;
            report_note("failure = 0\n");
            break;
        }
    }

    free(below);
    __close_input(fp);

    if (failure) {
        if (error_val)
            *error_val = status;
        free(memory);
        report_printf("memory = NULL\n");
        return nullptr;
    }
    return memory;
}

}  // namespace

int16_t* intel_hex_read(const char* filename, int max_size, hex_counts* counts, int* error_val)
{
    return __read_image(filename, max_size, counts, error_val, read_folded);
}

int16_t* intel_hex_read_user_page(const char* filename, int page_size, hex_counts* counts,
                                  int* error_val)
{
    return __read_image(filename, page_size, counts, error_val, read_user_page);
}

int16_t* intel_hex_read_memory(const char* filename, int max_size, const hex_layout layout,
                               hex_counts* counts, int* error_val)
{
    return __read_image(filename, max_size, counts, error_val,
                        layout == HEX_LAYOUT_AVR32_FLASH ? read_avr32_flash : read_offsets);
}
