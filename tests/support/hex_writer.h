// Intel HEX text for tests and benchmarks: one writer, so that every file they make has the
// same record layout and checksums. Header-only: benchmarks use it without the test library.
#ifndef FLASHKEEL_TESTS_HEX_WRITER_H
#define FLASHKEEL_TESTS_HEX_WRITER_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace hexwriter {

class Writer {
public:
    explicit Writer(const char* lineEnd = "\n") : lineEnd_(lineEnd) {}

    // One record: ':', byte count, 16-bit address, type, data and checksum, then the line end.
    void record(uint8_t type, uint16_t address, const uint8_t* data, size_t count)
    {
        static const char digits[] = "0123456789ABCDEF";
        uint8_t sum = 0;
        auto put = [&](uint8_t b) {
            text_ += digits[b >> 4];
            text_ += digits[b & 0xF];
            sum = static_cast<uint8_t>(sum + b);
        };
        text_ += ':';
        put(static_cast<uint8_t>(count));
        put(static_cast<uint8_t>(address >> 8));
        put(static_cast<uint8_t>(address & 0xFF));
        put(type);
        for (size_t i = 0; i < count; ++i) put(data[i]);
        put(static_cast<uint8_t>(0x100 - sum));
        text_ += lineEnd_;
    }

    // Data records for bytes at a 32-bit address, up to perRecord bytes each and none across a
    // 64 KiB boundary; an extended linear address record (type 4) first and wherever the upper
    // half of the address differs from the last one written.
    void data(uint32_t address, const uint8_t* bytes, size_t count, size_t perRecord = 16)
    {
        size_t i = 0;
        while (i < count) {
            const uint32_t at = address + static_cast<uint32_t>(i);
            if (static_cast<int64_t>(at >> 16) != upper_) {
                upper_ = at >> 16;
                const uint8_t ext[2] = {static_cast<uint8_t>(at >> 24), static_cast<uint8_t>(at >> 16)};
                record(4, 0, ext, 2);
            }
            size_t n = count - i < perRecord ? count - i : perRecord;
            const size_t toBoundary = 0x10000 - (at & 0xFFFF);
            if (n > toBoundary) n = toBoundary;
            record(0, static_cast<uint16_t>(at & 0xFFFF), bytes + i, n);
            i += n;
        }
    }

    // The end-of-file record.
    void end() { record(1, 0, nullptr, 0); }

    const std::string& text() const { return text_; }

private:
    std::string text_;
    const char* lineEnd_;
    int64_t upper_ = -1;
};

}  // namespace hexwriter

#endif
