// The chips the simulated pedal can be, from Atmel's datasheets and bootloader documents.
// Kept apart from the engine's target table on purpose: a test compares the two, so that a
// slip in either shows up instead of being mirrored.
#ifndef DFUSIM_CHIPS_H
#define DFUSIM_CHIPS_H

#include <cstdint>
#include <string>

namespace dfusim {

enum class ChipFamily { C51, Avr, Avr32 };

struct Chip {
    const char* name;
    uint16_t productId;  // the bootloader's USB product id (vendor 0x03EB)
    ChipFamily family;
    uint32_t flashSize;   // bytes of flash, bootloader area included
    uint32_t bootSize;    // bytes of the bootloader area inside that flash (0: outside it)
    bool bootAtTop;       // the area ends the flash (C51, AVR) or starts it (AVR32)
    uint32_t pageSize;    // bytes of one flash page
    uint32_t eepromSize;  // bytes of data EEPROM
    uint8_t ids[3];       // what the bootloader reports as family, product name, revision
};

// Every chip, in no particular order, ended by a row with a null name.
extern const Chip kChips[];

// The chip called `name` (case-insensitive), or null.
const Chip* findChip(const std::string& name);

}  // namespace dfusim

#endif
