// The HEX reader is not built yet; removed when intel_hex.cpp lands.
#include <cstdio>

#include "intel_hex.h"

int16_t* intel_hex_to_buffer(const char*, int, int*, int* error_val)
{
    fprintf(stderr, "Error opening the file.\n");
    if (error_val) *error_val = 20;
    return nullptr;
}
int read_hex_record(FILE*, hex_record*) { return -1; }
int parse_hex_line(FILE*, hex_record*) { return -1; }
int check_hex_record(const hex_record*) { return -1; }
uint8_t hex_record_checksum(const hex_record*) { return 0xFF; }
void convert_hex_address(hex_record*) {}
