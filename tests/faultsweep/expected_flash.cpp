/*
 * Builds the expected application area from an Intel HEX file. The area starts out erased, and
 * each line must pass the shape, digit, checksum and length checks before its record is applied.
 * Address records set a base that later data records add to their own offset. Only an end record
 * gives success; after a failure the area may be partly filled.
 */
#include "expected_flash.h"

#include <fstream>

namespace faultsweep {

namespace {

int nibble(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

bool expectedApplicationArea(const std::string& hexPath, const FlashLayout& layout,
                             std::vector<uint8_t>& area, uint32_t& definedBytes, std::string& error)
{
    std::ifstream in(hexPath);
    if (!in) {
        error = "cannot open " + hexPath;
        return false;
    }
    // The application area must start within the flash, since the subtraction is unsigned. A size
    // of 131072 and a start of 8192 give 122880 bytes.
    area.assign(layout.size - layout.appLow, 0xFF);
    definedBytes = 0;
    // Kept apart from the area because the file may itself hold 0xFF, and so that an address
    // written twice counts once.
    std::vector<bool> defined(area.size(), false);

    uint32_t upper = 0;
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        // A colon and at least five bytes make 11 characters, and whole digit pairs after the
        // colon make the length odd.
        if (line[0] != ':' || line.size() < 11 || line.size() % 2 == 0) {
            error = "malformed record on line " + std::to_string(number);
            return false;
        }
        std::vector<uint8_t> raw;
        uint8_t sum = 0;
        for (size_t i = 1; i + 1 < line.size(); i += 2) {
            const int hi = nibble(line[i]);
            const int lo = nibble(line[i + 1]);
            if (hi < 0 || lo < 0) {
                error = "bad digit on line " + std::to_string(number);
                return false;
            }
            raw.push_back(static_cast<uint8_t>(hi * 16 + lo));
            sum = static_cast<uint8_t>(sum + raw.back());
        }
        // The checksum byte brings the sum to 0 modulo 256. The five extra bytes are count, two of
        // address, type and checksum; this match keeps the data loop inside the record.
        if (sum != 0 || raw.size() != static_cast<size_t>(raw[0]) + 5) {
            error = "bad checksum or length on line " + std::to_string(number);
            return false;
        }
        const uint32_t offset = static_cast<uint32_t>(raw[1] << 8 | raw[2]);
        const uint8_t* data = raw.data() + 4;
        switch (raw[3]) {
        case 0x00:
            for (uint32_t i = 0; i < raw[0]; ++i) {
                const uint32_t address = upper + offset + i;
                // Only flash bytes above the bootloader; RAM and user-page data are not ours here.
                if (address < layout.busBase + layout.appLow || address - layout.busBase >= layout.size) {
                    continue;
                }
                // Base 0x80000000 and start 0x2000 put address 0x80002000 at index 0.
                const uint32_t index = address - layout.busBase - layout.appLow;
                area[index] = data[i];
                if (!defined[index]) {
                    defined[index] = true;
                    ++definedBytes;
                }
            }
            break;
        case 0x01:
            return true;
        case 0x02:
            upper = static_cast<uint32_t>(data[0] << 8 | data[1]) << 4;
            break;
        case 0x04:
            // Bytes 80 00 give 0x80000000; a type 02 record shifts by 4 instead, so 10 00 gives
            // 0x10000.
            upper = static_cast<uint32_t>(data[0] << 8 | data[1]) << 16;
            break;
        default:
            break;
        }
    }
    error = "no end record";
    return false;
}

}  // namespace faultsweep
