// Intel HEX files into memory images: one int16_t cell per target byte, -1 = undefined.
#ifndef BRAKKA_INTEL_HEX_H
#define BRAKKA_INTEL_HEX_H

#include <cstdint>
#include <cstdio>

struct hex_record {
    uint32_t count;
    uint32_t type;
    uint32_t checksum;
    uint32_t address;
    uint8_t data[256];
};

// Why a file was refused: the readers' error_val, and the flash commands' messages.
enum hex_file_error : int {
    HEX_FILE_ARGUMENT = 10,  // no file name, or a size of 0 cells
    HEX_FILE_OPEN = 20,      // the file could not be opened (told on stderr)
    HEX_FILE_MEMORY = 30,    // no memory for the image
    HEX_FILE_PARSE = 40,     // a line is not a record, or the file ends without its end record
    HEX_FILE_ADDRESS = 50,   // data outside the image (or outside the user page)
    HEX_FILE_CONFLICT = 60,  // a byte defined twice with different values
};

// What parse_hex_line, check_hex_record and read_hex_record say about one record.
enum hex_record_result : int {
    HEX_RECORD_OK = 0,
    // parse_hex_line: the input ended before the ':'; no ':' and a header of hex digits; the
    // input ended in the data; a data character is no hex digit; the input ended before the
    // checksum; a checksum character is no hex digit; more follows the checksum on the line.
    HEX_LINE_END_OF_INPUT = -1,
    HEX_LINE_BAD_HEADER = -2,
    HEX_LINE_DATA_CUT = -3,
    HEX_LINE_DATA_NOT_HEX = -4,
    HEX_LINE_CHECKSUM_CUT = -5,
    HEX_LINE_CHECKSUM_NOT_HEX = -6,
    HEX_LINE_TRAILING = -7,
    // check_hex_record: wrong checksum; an end-of-file record with data; a bad extended segment
    // address; a bad extended linear address; an unknown record type; a bad start linear address.
    HEX_CHECK_CHECKSUM = -1,
    HEX_CHECK_END_OF_FILE = -2,
    HEX_CHECK_SEGMENT = -3,
    HEX_CHECK_LINEAR = -4,
    HEX_CHECK_TYPE = -5,
    HEX_CHECK_START_LINEAR = -6,
    // check_hex_record: a start segment address (type 3), read and checked; it has no effect
    // on the image, so the readers take it without converting its address.
    HEX_RECORD_ACCEPTED = -8,
    // read_hex_record: the line could not be parsed or the record was refused.
    HEX_RECORD_REFUSED = -1,
};

// filename is a path or "STDIN". Returns a malloc'd image of max_size cells (free() it), or
// null with a hex_file_error in error_val (untouched on success). usage receives the number of
// data bytes in the file (at most INT_MAX).
int16_t* intel_hex_to_buffer(const char* filename, int max_size, int* usage, int* error_val);

// Data bytes and records read. 64 bits: no file can make them wrap.
struct hex_counts {
    int64_t bytes;
    int64_t records;
    int64_t user_page;  // of the bytes, those at the user page's address: not in a flash image
    // Of the bytes, those an AVR32 flash file puts below the flash (RAM): not in the image.
    int64_t below_flash;
    uint32_t below_first;  // their lowest and highest address, when there are any
    uint32_t below_last;
};

// As intel_hex_to_buffer, counting into counts, which go on from the values passed in (zero
// them for one file on its own). Addresses are taken modulo 2^31, so that AVR32's flash at
// 0x80000000 lands at 0. Returns the image, or null with a hex_file_error.
int16_t* intel_hex_read(const char* filename, int max_size, hex_counts* counts, int* error_val);

// How a file's addresses map onto the image of the memory a command programs.
enum hex_layout : int {
    // Addresses are offsets into the memory (8051 and AVR flash, EEPROM): data at or past
    // max_size refuses the file, wherever it lies.
    HEX_LAYOUT_OFFSETS = 0,
    // AVR32 flash. A file with data at the flash's own addresses (0x80000000 and up) is in the
    // chip's address space: its data below 0x80000000 (RAM) is left out and counted in
    // below_flash. A file with no data there is addressed from the flash's start.
    HEX_LAYOUT_AVR32_FLASH = 1,
};

// As intel_hex_read, with the layout of the target's memory. Every layout refuses a file that
// puts two different values into one byte (HEX_FILE_CONFLICT).
int16_t* intel_hex_read_memory(const char* filename, int max_size, hex_layout layout,
                               hex_counts* counts, int* error_val);

// The AVR32 user page (page_size cells): data addressed from 0, or from the page's own base
// 0x80800000 as a linker places it. Returns the image, or null with a hex_file_error; a byte
// anywhere else refuses the file (HEX_FILE_ADDRESS).
int16_t* intel_hex_read_user_page(const char* filename, int page_size, hex_counts* counts,
                                  int* error_val);

// Parses and checks one record, and turns an address record's data into its address.
// Returns HEX_RECORD_OK (also for a start segment address) or HEX_RECORD_REFUSED.
int read_hex_record(FILE* fp, hex_record* record);
// Reads one line into record. Returns HEX_RECORD_OK or a HEX_LINE_* result.
int parse_hex_line(FILE* fp, hex_record* record);
// Returns HEX_RECORD_OK, HEX_RECORD_ACCEPTED (type 3) or a HEX_CHECK_* result.
int check_hex_record(const hex_record* record);
// Returns the low byte of the sum of the record's bytes, checksum included: 0 when it is right.
uint8_t hex_record_checksum(const hex_record* record);
// Types 2, 4 and 5: the data into record->address. Others are left alone.
void convert_hex_address(hex_record* record);

#endif
