// Checks that a simulated pedal's flash holds the application area of an Intel HEX file.
//   flash-check FIRMWARE.hex flash.bin
// The pedal's flash starts at 0x80000000; its first 8 KB are the bootloader's.
#include "HexImage.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

int main (int argc, char* argv[])
{
    if (argc != 3)
    {
        std::fprintf (stderr, "usage: flash-check FIRMWARE.hex flash.bin\n");
        return 2;
    }

    std::map<uint32_t, uint8_t> hex;
    std::string error;
    if (! hexcheck::readHex (argv[1], hex, error))
    {
        std::fprintf (stderr, "flash-check: %s\n", error.c_str());
        return 2;
    }

    std::ifstream in (argv[2], std::ios::binary);
    if (! in)
    {
        std::fprintf (stderr, "flash-check: cannot open %s\n", argv[2]);
        return 2;
    }
    const std::vector<char> flash ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());

    const auto result = hexcheck::compareFlash (hex, flash, 0x80000000u, 0x2000u, (uint32_t) flash.size());

    if (result.compared == 0)
    {
        std::fprintf (stderr, "flash-check: the file defines nothing in the application area\n");
        return 1;
    }

    if (result.mismatches != 0)
    {
        std::printf ("flash differs from the firmware: %zu of %zu bytes, first at 0x%08X\n",
                     result.mismatches, result.compared, (unsigned) result.firstMismatch);
        return 1;
    }

    std::printf ("flash matches the firmware: %zu bytes of the application area\n", result.compared);
    return 0;
}
