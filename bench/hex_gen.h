// Deterministic firmware-like Intel HEX text for benchmarks: an AVR32 image linked at
// 0x80000000, 16 data bytes per record, CRLF line ends, an extended linear address record
// every 64 KiB, a start address and the end-of-file record.
#ifndef FLASHKEEL_BENCH_HEX_GEN_H
#define FLASHKEEL_BENCH_HEX_GEN_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace bench {

struct GeneratedHex {
    std::string text;
    int data_bytes;  // image cells needed to hold it
};

inline void append_record(std::string& out, uint8_t type, uint16_t address, const uint8_t* data, uint8_t count)
{
    static const char digits[] = "0123456789ABCDEF";
    uint8_t sum = static_cast<uint8_t>(count + (address >> 8) + (address & 0xFF) + type);
    auto put = [&](uint8_t b) {
        out += digits[b >> 4];
        out += digits[b & 0xF];
    };
    out += ':';
    put(count);
    put(static_cast<uint8_t>(address >> 8));
    put(static_cast<uint8_t>(address & 0xFF));
    put(type);
    for (uint8_t i = 0; i < count; ++i) {
        put(data[i]);
        sum = static_cast<uint8_t>(sum + data[i]);
    }
    put(static_cast<uint8_t>(0x100 - sum));
    out += "\r\n";
}

// At least `text_bytes` of HEX text (one record more at most).
inline GeneratedHex make_firmware_hex(size_t text_bytes, uint32_t seed = 0x2545F491u)
{
    GeneratedHex g;
    g.text.reserve(text_bytes + 128);
    uint32_t state = seed;
    uint32_t offset = 0;
    while (g.text.size() < text_bytes) {
        if ((offset & 0xFFFF) == 0) {
            const uint32_t upper = 0x8000 + (offset >> 16);
            const uint8_t ext[2] = {static_cast<uint8_t>(upper >> 8), static_cast<uint8_t>(upper)};
            append_record(g.text, 4, 0, ext, 2);
        }
        uint8_t data[16];
        for (uint8_t& b : data) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            b = static_cast<uint8_t>(state >> 24);
        }
        append_record(g.text, 0, static_cast<uint16_t>(offset & 0xFFFF), data, 16);
        offset += 16;
    }
    const uint8_t start[4] = {0x80, 0x00, 0x00, 0x00};
    append_record(g.text, 5, 0, start, 4);
    append_record(g.text, 1, 0, nullptr, 0);
    g.data_bytes = static_cast<int>(offset);
    return g;
}

}  // namespace bench

#endif
