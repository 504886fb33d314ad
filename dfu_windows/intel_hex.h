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

// filename is a path or "STDIN". Returns a malloc'd image of max_size cells (free() it) or null.
// usage receives the number of data bytes in the file (at most INT_MAX); error_val a status
// 10..50 on failure.
int16_t* intel_hex_to_buffer(const char* filename, int max_size, int* usage, int* error_val);

// Data bytes and records read. 64 bits: no file can make them wrap.
struct hex_counts {
    int64_t bytes;
    int64_t records;
    int64_t user_page;  // of the bytes, those at the user page's address: not in a flash image
};

// As intel_hex_to_buffer, counting into counts, which go on from the values passed in (zero
// them for one file on its own).
int16_t* intel_hex_read(const char* filename, int max_size, hex_counts* counts, int* error_val);

// The AVR32 user page (page_size cells): data addressed from 0, or from the page's own base
// 0x80800000 as a linker places it. A byte anywhere else refuses the file (status 50).
int16_t* intel_hex_read_user_page(const char* filename, int page_size, hex_counts* counts,
                                  int* error_val);

int read_hex_record(FILE* fp, hex_record* record);
int parse_hex_line(FILE* fp, hex_record* record);
int check_hex_record(const hex_record* record);
uint8_t hex_record_checksum(const hex_record* record);
void convert_hex_address(hex_record* record);

#endif
