// What the pedal's flash must hold after a good update, read from the HEX file by a reader of
// our own. Independent on purpose: the check must not share the engine's parser (nor the
// suites' harness), or a fault in that parser would pass unseen.
#ifndef FAULTSWEEP_EXPECTED_FLASH_H
#define FAULTSWEEP_EXPECTED_FLASH_H

#include <cstdint>
#include <string>
#include <vector>

namespace faultsweep {

struct FlashLayout {
    uint32_t busBase;   // bus address of flash offset 0
    uint32_t size;      // whole flash
    uint32_t appLow;    // first offset of the application area; below it sits the bootloader
};

// Bytes of the application area [appLow, size) as a good update leaves them: the file's data
// where it has any, 0xFF (erased) elsewhere. False with a reason on a bad file.
bool expectedApplicationArea(const std::string& hexPath, const FlashLayout& layout,
                             std::vector<uint8_t>& area, uint32_t& definedBytes, std::string& error);

}  // namespace faultsweep

#endif
