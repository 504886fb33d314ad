// Writes the pedal's application area of a firmware HEX file as raw bytes, from 0x80002000 to
// the last byte the file defines below the end of the flash, with the holes between its runs
// filled with 0xFF (erased flash: programming them changes nothing). fwupd's AVR32 writer takes
// the application as one run; the carried file also holds the bootloader area and the user page.
//   realbus_app_area FIRMWARE.hex OUT.bin
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "HexImage.h"

int main(int argc, char* argv[]) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: realbus_app_area FIRMWARE.hex OUT.bin\n");
        return 2;
    }
    const uint32_t first = 0x80002000u, flashEnd = 0x80000000u + 128 * 1024;
    std::map<uint32_t, uint8_t> hex;
    std::string error;
    if (!hexcheck::readHex(argv[1], hex, error)) {
        std::fprintf(stderr, "realbus_app_area: %s\n", error.c_str());
        return 1;
    }
    auto begin = hex.lower_bound(first), end = hex.lower_bound(flashEnd);
    if (begin == end) {
        std::fprintf(stderr, "realbus_app_area: %s defines nothing in the application area\n", argv[1]);
        return 1;
    }
    std::vector<uint8_t> image(std::prev(end)->first - first + 1, 0xFF);
    for (auto it = begin; it != end; ++it) image[it->first - first] = it->second;

    FILE* out = std::fopen(argv[2], "wb");
    if (!out || std::fwrite(image.data(), 1, image.size(), out) != image.size() || std::fclose(out) != 0) {
        std::perror(argv[2]);
        return 1;
    }
    std::printf("%zu\n", image.size());
    return 0;
}
