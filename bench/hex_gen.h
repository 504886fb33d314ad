// Deterministic firmware-like Intel HEX text for benchmarks: an AVR32 image linked at
// 0x80000000, 16 data bytes per record, CRLF line ends, an extended linear address record
// every 64 KiB, a start address and the end-of-file record.
#ifndef FLASHKEEL_BENCH_HEX_GEN_H
#define FLASHKEEL_BENCH_HEX_GEN_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "hex_writer.h"

namespace bench {

struct GeneratedHex {
    std::string text;
    int data_bytes;  // image cells needed to hold it
};

// At least `text_bytes` of HEX text (one record more at most).
inline GeneratedHex make_firmware_hex(size_t text_bytes, uint32_t seed = 0x2545F491u)
{
    GeneratedHex g;
    hexwriter::Writer hex("\r\n");
    uint32_t state = seed;
    uint32_t offset = 0;
    while (hex.text().size() < text_bytes) {
        uint8_t data[16];
        for (uint8_t& b : data) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            b = static_cast<uint8_t>(state >> 24);
        }
        hex.data(0x80000000u + offset, data, 16);
        offset += 16;
    }
    const uint8_t start[4] = {0x80, 0x00, 0x00, 0x00};
    hex.record(5, 0, start, 4);
    hex.end();
    g.text = hex.text();
    g.data_bytes = static_cast<int>(offset);
    return g;
}

}  // namespace bench

#endif
