// A deliberately small, independent Intel HEX reader for checking what landed in the
// simulated pedal's flash: data (00), end (01), extended segment (02) and linear (04)
// address records; start records are skipped. Header-only so a test and a check tool share it.
#pragma once

#include <cstdint>
#include <fstream>
#include <map>
#include <string>

namespace hexcheck
{
    // Address -> byte for every data byte of the file. False on a malformed line or checksum.
    inline bool readHex (const std::string& path, std::map<uint32_t, uint8_t>& bytes, std::string& error)
    {
        std::ifstream in (path);
        if (! in)
        {
            error = "cannot open " + path;
            return false;
        }

        uint32_t upper = 0;
        std::string line;
        int lineNumber = 0;

        while (std::getline (in, line))
        {
            ++lineNumber;
            if (! line.empty() && line.back() == '\r')
                line.pop_back();
            if (line.empty())
                continue;

            auto fail = [&] (const char* what) { error = std::string (what) + " on line " + std::to_string (lineNumber); return false; };

            if (line[0] != ':' || line.size() < 11 || (line.size() - 1) % 2 != 0)
                return fail ("malformed record");

            uint8_t raw[300];
            const size_t n = (line.size() - 1) / 2;
            if (n > sizeof (raw))
                return fail ("record too long");

            uint8_t sum = 0;
            for (size_t i = 0; i < n; ++i)
            {
                raw[i] = (uint8_t) std::stoul (line.substr (1 + 2 * i, 2), nullptr, 16);
                sum = (uint8_t) (sum + raw[i]);
            }

            if (sum != 0)
                return fail ("bad checksum");
            if (n != (size_t) raw[0] + 5)
                return fail ("length does not match");

            const uint32_t offset = (uint32_t) (raw[1] << 8 | raw[2]);
            const uint8_t* data = raw + 4;

            switch (raw[3])
            {
                case 0x00:
                    for (uint32_t i = 0; i < raw[0]; ++i)
                        bytes[upper + offset + i] = data[i];
                    break;
                case 0x01: return true;
                case 0x02: upper = (uint32_t) (data[0] << 8 | data[1]) << 4; break;
                case 0x04: upper = (uint32_t) (data[0] << 8 | data[1]) << 16; break;
                default: break;
            }
        }

        return true;
    }

    struct FlashComparison
    {
        size_t compared = 0;
        size_t mismatches = 0;
        uint32_t firstMismatch = 0;  // address
    };

    // Compares every byte the file defines within [base + from, base + flashSize) with the flash
    // contents, where flash[0] is the byte at `base`.
    template <typename Flash>
    FlashComparison compareFlash (const std::map<uint32_t, uint8_t>& hex, const Flash& flash,
                                  uint32_t base, uint32_t from, uint32_t flashSize)
    {
        FlashComparison result;

        for (auto it = hex.lower_bound (base + from); it != hex.end() && it->first < base + flashSize; ++it)
        {
            const uint32_t offset = it->first - base;
            ++result.compared;

            if (offset >= (uint32_t) flash.size() || (uint8_t) flash[offset] != it->second)
            {
                if (result.mismatches++ == 0)
                    result.firstMismatch = it->first;
            }
        }

        return result;
    }
}
