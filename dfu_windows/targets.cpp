// The supported chips, in the order the usage text lists them.
#include "arguments.h"

// The values fill a target_mapping by position, thirteen of them, so their order must follow that
// struct's fields. What differs between 8051 rows comes in as arguments; the constants 1, 128, 0,
// 1 are shared by the whole family. For "at89c5130" the row ends in 16384, 0, 1, 128, 0, 1, 128,
// 1024, where the first 128 is the macro's own and the second is the epage argument.
#define ROW_8051(name, id, chip, mem, boot, epage, esize)                                          \
    {                                                                                              \
        name, id, DEVICE_8051, chip, 0x03EB, mem, boot, 1, 128, 0, 1, epage, esize                 \
    }
// Same thirteen positions as ROW_8051, but here the ninth value is the page argument and the
// twelfth is fixed at 128, the other way round from the 8051 rows. The tenth and eleventh values
// are also swapped, 1 then 0. Pass page and esize in that order: both are plain integers, so the
// compiler would accept them exchanged.
#define ROW_AVR(name, id, chip, mem, boot, page, esize)                                            \
    {                                                                                              \
        name, id, DEVICE_AVR, chip, 0x03EB, mem, boot, 1, page, 1, 0, 128, esize                   \
    }
// Takes four arguments only, as the AVR32 rows differ in nothing but name, id, chip and mem. The
// value in the boot position is fixed at 8192, and the last two, which the other macros fill from
// their arguments or a constant, are 0.
#define ROW_AVR32(name, id, chip, mem)                                                             \
    {                                                                                              \
        name, id, DEVICE_AVR32, chip, 0x03EB, mem, 8192, 0, 512, 0, 1, 0, 0                        \
    }

// The id is not the position in this table: the rows run 0 to 17, then 28 to 41, then 18 to 27,
// then 42 to 53. So "at32uc3a0128" stands at index 18 with id 28, and a lookup by id has to
// search. The chip value does not single out a row either, since 0x2FFF serves three 8051 names,
// and the "-4k" rows repeat their neighbours with boot 4096 in place of 8192. The last row, with a
// null name and TARGET_NONE, marks the end, so new chips go above it.
const target_mapping target_map[] = { ROW_8051("at89c51snd1c", 0, 0x2FFF, 65536, 4096, 0, 0),
                                      ROW_8051("at89c51snd2c", 1, 0x2FFF, 65536, 4096, 0, 0),
                                      ROW_8051("at89c5130", 2, 0x2FFD, 16384, 0, 128, 1024),
                                      ROW_8051("at89c5131", 3, 0x2FFD, 32768, 0, 128, 1024),
                                      ROW_8051("at89c5132", 4, 0x2FFF, 65536, 4096, 0, 0),
                                      ROW_AVR("at90usb1287", 5, 0x2FFB, 131072, 8192, 256, 4096),
                                      ROW_AVR("at90usb1286", 6, 0x2FFB, 131072, 8192, 256, 4096),
                                      ROW_AVR("at90usb1287-4k", 7, 0x2FFB, 131072, 4096, 256, 4096),
                                      ROW_AVR("at90usb1286-4k", 8, 0x2FFB, 131072, 4096, 256, 4096),
                                      ROW_AVR("at90usb647", 9, 0x2FF9, 65536, 8192, 256, 2048),
                                      ROW_AVR("at90usb646", 10, 0x2FF9, 65536, 8192, 256, 2048),
                                      ROW_AVR("at90usb162", 11, 0x2FFA, 16384, 4096, 128, 512),
                                      ROW_AVR("at90usb82", 12, 0x2FF7, 8192, 4096, 128, 512),
                                      ROW_AVR("atmega32u6", 13, 0x2FF2, 32768, 4096, 128, 1024),
                                      ROW_AVR("atmega32u4", 14, 0x2FF4, 32768, 4096, 128, 1024),
                                      ROW_AVR("atmega32u2", 15, 0x2FF0, 32768, 4096, 128, 1024),
                                      ROW_AVR("atmega16u4", 16, 0x2FF3, 16384, 4096, 128, 512),
                                      ROW_AVR("atmega8u2", 17, 0x2FEE, 8192, 4096, 64, 512),
                                      ROW_AVR32("at32uc3a0128", 28, 0x2FF8, 131072),
                                      ROW_AVR32("at32uc3a1128", 29, 0x2FF8, 131072),
                                      ROW_AVR32("at32uc3a0256", 30, 0x2FF8, 262144),
                                      ROW_AVR32("at32uc3a1256", 31, 0x2FF8, 262144),
                                      ROW_AVR32("at32uc3a0512", 32, 0x2FF8, 524288),
                                      ROW_AVR32("at32uc3a1512", 33, 0x2FF8, 524288),
                                      ROW_AVR32("at32uc3a0512es", 34, 0x2FF8, 524288),
                                      ROW_AVR32("at32uc3a1512es", 35, 0x2FF8, 524288),
                                      ROW_AVR32("at32uc3a364", 36, 0x2FF1, 65536),
                                      ROW_AVR32("at32uc3a364s", 37, 0x2FF1, 65536),
                                      ROW_AVR32("at32uc3a3128", 38, 0x2FF1, 131072),
                                      ROW_AVR32("at32uc3a3128s", 39, 0x2FF1, 131072),
                                      ROW_AVR32("at32uc3a3256", 40, 0x2FF1, 262144),
                                      ROW_AVR32("at32uc3a3256s", 41, 0x2FF1, 262144),
                                      ROW_AVR32("at32uc3b064", 18, 0x2FF6, 65536),
                                      ROW_AVR32("at32uc3b164", 19, 0x2FF6, 65536),
                                      ROW_AVR32("at32uc3b0128", 20, 0x2FF6, 131072),
                                      ROW_AVR32("at32uc3b1128", 21, 0x2FF6, 131072),
                                      ROW_AVR32("at32uc3b0256", 22, 0x2FF6, 262144),
                                      ROW_AVR32("at32uc3b1256", 23, 0x2FF6, 262144),
                                      ROW_AVR32("at32uc3b0256es", 24, 0x2FF6, 262144),
                                      ROW_AVR32("at32uc3b1256es", 25, 0x2FF6, 262144),
                                      ROW_AVR32("at32uc3b0512", 26, 0x2FF6, 524288),
                                      ROW_AVR32("at32uc3b1512", 27, 0x2FF6, 524288),
                                      ROW_AVR32("at32uc3c064", 42, 0x2FEB, 65536),
                                      ROW_AVR32("at32uc3c0128", 43, 0x2FEB, 131072),
                                      ROW_AVR32("at32uc3c0256", 44, 0x2FEB, 262144),
                                      ROW_AVR32("at32uc3c0512", 45, 0x2FEB, 524288),
                                      ROW_AVR32("at32uc3c164", 46, 0x2FEB, 65536),
                                      ROW_AVR32("at32uc3c1128", 47, 0x2FEB, 131072),
                                      ROW_AVR32("at32uc3c1256", 48, 0x2FEB, 262144),
                                      ROW_AVR32("at32uc3c1512", 49, 0x2FEB, 524288),
                                      ROW_AVR32("at32uc3c264", 50, 0x2FEB, 65536),
                                      ROW_AVR32("at32uc3c2128", 51, 0x2FEB, 131072),
                                      ROW_AVR32("at32uc3c2256", 52, 0x2FEB, 262144),
                                      ROW_AVR32("at32uc3c2512", 53, 0x2FEB, 524288),
                                      { nullptr, TARGET_NONE, DEVICE_8051, 0, 0, 0, 0, 0, 0, 0, 0,
                                        0, 0 } };

// No null entry ends this array, unlike the tables around it, so an index into it must stay
// between 0 and 2.
const char* const device_type_name[] = { "8051", "AVR", "AVR32" };

// The words on the left are matched to the com_ codes on the right, and the two don't always look
// alike: "flash-user" is com_user and "dump-eeprom" is com_edump. A null name ends the list.
const string_code command_map[] = {
    { "configure", com_configure }, { "dump", com_dump },           { "dump-eeprom", com_edump },
    { "dump-user", com_udump },     { "erase", com_erase },         { "flash", com_flash },
    { "flash-user", com_user },     { "flash-eeprom", com_eflash }, { "get", com_get },
    { "getfuse", com_getfuse },     { "setfuse", com_setfuse },     { "reset", com_reset },
    { "start", com_start_app },     { "version", com_version },     { nullptr, 0 }
};

// BSB has code 0, the same number as the end row, so a search must stop at the null name and not
// at a zero code.
const string_code configure_names[] = { { "BSB", 0 }, { "SBV", 1 }, { "SSB", 2 },
                                        { "EB", 3 },  { "HSB", 4 }, { nullptr, 0 } };

// These codes are separate from those in configure_names although five names are shared: BSB is 3
// here and 0 there, HSB is 11 here and 4 there. A code is meaningful only together with the table
// it came from.
const string_code get_names[] = { { "bootloader-version", 0 },
                                  { "ID1", 1 },
                                  { "ID2", 2 },
                                  { "BSB", 3 },
                                  { "SBV", 4 },
                                  { "SSB", 5 },
                                  { "EB", 6 },
                                  { "manufacturer", 7 },
                                  { "family", 8 },
                                  { "product-name", 9 },
                                  { "product-revision", 10 },
                                  { "HSB", 11 },
                                  { nullptr, 0 } };

// One list feeds both fuse tables, so a name has the same code for reading and for writing;
// BOOTPROT is 2 in both. The end row with the null name is part of the macro, so a new fuse
// belongs before it.
#define FUSE_ROWS                                                                                  \
    { "LOCK", 0 }, { "EPFL", 1 }, { "BOOTPROT", 2 }, { "BODLEVEL", 3 }, { "BODHYST", 4 },          \
        { "BODEN", 5 }, { "ISP_BOD_EN", 6 }, { "ISP_IO_COND_EN", 7 }, { "ISP_FORCE", 8 },          \
    {                                                                                              \
        nullptr, 0                                                                                 \
    }

const string_code getfuse_names[] = { FUSE_ROWS };
const string_code setfuse_names[] = { FUSE_ROWS };
