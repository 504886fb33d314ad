// Flash and EEPROM sizes and page sizes are those of the datasheets; bootloader areas those
// of Atmel's factory DFU bootloaders (8 KB at the start of flash on UC3; the BOOTSZ area at the
// top on AVR, 4 KB or 8 KB; the 4 KB boot flash on C51, inside the 64 KB map on the
// SND1C/SND2C/5132, a separate memory on the 5130/5131). AVR bootloaders report the signature
// bytes as family, product and revision; the C51 and UC3 bootloaders a family code, the low byte
// of the product id and revision 0.
#include "sim_chips.h"

#include <strings.h>

namespace dfusim {

namespace {

constexpr Chip c51(const char* name, uint16_t pid, uint32_t flash, uint32_t boot, uint32_t eeprom) {
    return {name, pid, ChipFamily::C51, flash, boot, true, 128, eeprom, {0xD7, static_cast<uint8_t>(pid & 0xFF), 0x00}};
}

constexpr Chip avr(const char* name, uint16_t pid, uint32_t flash, uint32_t boot, uint32_t page, uint32_t eeprom,
                   uint8_t sig1, uint8_t sig2) {
    return {name, pid, ChipFamily::Avr, flash, boot, true, page, eeprom, {0x1E, sig1, sig2}};
}

constexpr Chip uc3(const char* name, uint16_t pid, uint32_t flash) {
    return {name, pid, ChipFamily::Avr32, flash, 8192, false, 512, 0, {0x57, static_cast<uint8_t>(pid & 0xFF), 0x00}};
}

}  // namespace

const Chip kChips[] = {
    c51("at89c51snd1c", 0x2FFF, 65536, 4096, 0),
    c51("at89c51snd2c", 0x2FFF, 65536, 4096, 0),
    c51("at89c5130", 0x2FFD, 16384, 0, 1024),
    c51("at89c5131", 0x2FFD, 32768, 0, 1024),
    c51("at89c5132", 0x2FFF, 65536, 4096, 0),

    avr("at90usb1287", 0x2FFB, 131072, 8192, 256, 4096, 0x97, 0x82),
    avr("at90usb1286", 0x2FFB, 131072, 8192, 256, 4096, 0x97, 0x82),
    avr("at90usb1287-4k", 0x2FFB, 131072, 4096, 256, 4096, 0x97, 0x82),
    avr("at90usb1286-4k", 0x2FFB, 131072, 4096, 256, 4096, 0x97, 0x82),
    avr("at90usb647", 0x2FF9, 65536, 8192, 256, 2048, 0x96, 0x82),
    avr("at90usb646", 0x2FF9, 65536, 8192, 256, 2048, 0x96, 0x82),
    avr("at90usb162", 0x2FFA, 16384, 4096, 128, 512, 0x94, 0x82),
    avr("at90usb82", 0x2FF7, 8192, 4096, 128, 512, 0x93, 0x82),
    avr("atmega32u6", 0x2FF2, 32768, 4096, 128, 1024, 0x95, 0x88),
    avr("atmega32u4", 0x2FF4, 32768, 4096, 128, 1024, 0x95, 0x87),
    avr("atmega32u2", 0x2FF0, 32768, 4096, 128, 1024, 0x95, 0x8A),
    avr("atmega16u4", 0x2FF3, 16384, 4096, 128, 512, 0x94, 0x88),
    avr("atmega8u2", 0x2FEE, 8192, 4096, 64, 512, 0x93, 0x89),

    uc3("at32uc3a0128", 0x2FF8, 131072),
    uc3("at32uc3a1128", 0x2FF8, 131072),
    uc3("at32uc3a0256", 0x2FF8, 262144),
    uc3("at32uc3a1256", 0x2FF8, 262144),
    uc3("at32uc3a0512", 0x2FF8, 524288),
    uc3("at32uc3a1512", 0x2FF8, 524288),
    uc3("at32uc3a0512es", 0x2FF8, 524288),
    uc3("at32uc3a1512es", 0x2FF8, 524288),
    uc3("at32uc3a364", 0x2FF1, 65536),
    uc3("at32uc3a364s", 0x2FF1, 65536),
    uc3("at32uc3a3128", 0x2FF1, 131072),
    uc3("at32uc3a3128s", 0x2FF1, 131072),
    uc3("at32uc3a3256", 0x2FF1, 262144),
    uc3("at32uc3a3256s", 0x2FF1, 262144),
    uc3("at32uc3b064", 0x2FF6, 65536),
    uc3("at32uc3b164", 0x2FF6, 65536),
    uc3("at32uc3b0128", 0x2FF6, 131072),
    uc3("at32uc3b1128", 0x2FF6, 131072),
    uc3("at32uc3b0256", 0x2FF6, 262144),
    uc3("at32uc3b1256", 0x2FF6, 262144),
    uc3("at32uc3b0256es", 0x2FF6, 262144),
    uc3("at32uc3b1256es", 0x2FF6, 262144),
    uc3("at32uc3b0512", 0x2FF6, 524288),
    uc3("at32uc3b1512", 0x2FF6, 524288),
    uc3("at32uc3c064", 0x2FEB, 65536),
    uc3("at32uc3c0128", 0x2FEB, 131072),
    uc3("at32uc3c0256", 0x2FEB, 262144),
    uc3("at32uc3c0512", 0x2FEB, 524288),
    uc3("at32uc3c164", 0x2FEB, 65536),
    uc3("at32uc3c1128", 0x2FEB, 131072),
    uc3("at32uc3c1256", 0x2FEB, 262144),
    uc3("at32uc3c1512", 0x2FEB, 524288),
    uc3("at32uc3c264", 0x2FEB, 65536),
    uc3("at32uc3c2128", 0x2FEB, 131072),
    uc3("at32uc3c2256", 0x2FEB, 262144),
    uc3("at32uc3c2512", 0x2FEB, 524288),

    {nullptr, 0, ChipFamily::C51, 0, 0, false, 0, 0, {0, 0, 0}},
};

const Chip* findChip(const std::string& name) {
    for (const Chip* chip = kChips; chip->name != nullptr; ++chip) {
        if (strcasecmp(chip->name, name.c_str()) == 0) return chip;
    }
    return nullptr;
}

}  // namespace dfusim
