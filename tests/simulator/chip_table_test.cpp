// The simulator's chips against the engine's target table, row by row. Both were written from
// Atmel's data; a field on which they disagree is a slip on one side.
#include "arguments.h"
#include "sim_chips.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

// Translates the engine's device type into the simulator's family. Every type other than the 8051
// and plain AVR ones counts as AVR32, so a new engine type would land there unnoticed.
dfusim::ChipFamily familyOf(atmel_device_type type) {
    switch (type) {
    case DEVICE_8051: return dfusim::ChipFamily::C51;
    case DEVICE_AVR: return dfusim::ChipFamily::Avr;
    default: return dfusim::ChipFamily::Avr32;
    }
}

TEST(ChipTable, AgreesWithTheEngineRowByRow) {
    // Filled during the first pass and used by the second, which looks for chips the engine lacks.
    std::set<std::string> engineNames;
    // Both tables end with an entry whose name is null.
    for (const target_mapping* row = target_map; row->name != nullptr; ++row) {
        engineNames.insert(row->name);
        const dfusim::Chip* chip = dfusim::findChip(row->name);
        // Fatal, because the chip is dereferenced right below.
        ASSERT_NE(nullptr, chip) << row->name << " is missing from the simulator";
        SCOPED_TRACE(row->name);
        EXPECT_EQ(0x03EB, row->vendor_id);
        EXPECT_EQ(chip->productId, row->chip_id) << "product id";
        EXPECT_EQ(chip->family, familyOf(row->device_type)) << "type";
        EXPECT_EQ(chip->flashSize, static_cast<uint32_t>(row->memory_size)) << "memory size";
        EXPECT_EQ(chip->bootSize, static_cast<uint32_t>(row->bootloader_size)) << "bootloader size";
        // The engine keeps a number here and the simulator a bool, so anything but 1 counts as not
        // at the top.
        EXPECT_EQ(chip->bootAtTop, row->boot_at_top == 1) << "bootloader position";
        EXPECT_EQ(chip->pageSize, static_cast<uint32_t>(row->flash_page)) << "page size";
        EXPECT_EQ(chip->eepromSize, static_cast<uint32_t>(row->eeprom_size)) << "EEPROM size";
    }
    for (const dfusim::Chip* chip = dfusim::kChips; chip->name != nullptr; ++chip)
        EXPECT_EQ(1u, engineNames.count(chip->name)) << chip->name << " is missing from the engine";
}

}  // namespace
