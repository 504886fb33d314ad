// The bootloader's command set, device side: flash that only loses bits, erase and blank
// check around the bootloader, unit and page selection, identification, protection, start.
#include "host.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace simtest;

namespace {

// Sends the bootloader's DFU commands through a host session to a simulated chip, then checks the
// answers and the chip's memories. Each test first configures a chip, may plant bytes straight
// into its memory, and then opens a Host to select, read, program or erase. The simulated chip is
// shared state that outlives a Host, so the configure call is what gives a scenario its known
// start. A download or upload returns its byte count or a negative errno value, while the outcome
// of an accepted command is read by a status request; an error state must be cleared with
// CLRSTATUS before work goes on.
struct Chip {
    const char* target;
    bool avr32;
    bool avr;
};

// Selects flash page `page` the way the chip's dialect does it.
void selectFlashPage(Host& host, const Chip& chip, uint16_t page) {
    // AVR32 takes two commands, the unit (0 is flash) and then a two-byte page; the expected 4 and
    // 5 are the lengths of these blocks. AVR has one command with a one-byte page. With neither
    // flag set nothing is sent, as the 8051 row stays in page 0. The ASSERT macros return without
    // a value, so this helper must be void.
    if (chip.avr32) {
        ASSERT_EQ(4, host.selectUnit(0));
        ASSERT_EQ(5, host.selectPageAvr32(page));
    } else if (chip.avr) {
        ASSERT_EQ(4, host.selectPageAvr(static_cast<uint8_t>(page)));
    }
}

struct AndRow {
    Chip chip;
    uint16_t page;
    uint16_t offset;
};

class FlashProgramming : public ::testing::TestWithParam<AndRow> {};

TEST_P(FlashProgramming, BytesOnlyLoseBitsUntilErased) {
    const AndRow& row = GetParam();
    dfusim::configure(config(row.chip.target));
    Host host;
    ASSERT_TRUE(host.ok());
    selectFlashPage(host, row.chip, row.page);
    // The host addresses flash by page and 16-bit offset, the simulator's vector by absolute
    // address. Page 7 with offset 0xFF3F is 7 * 65536 + 65343 = 524095, still inside 512 KB.
    const size_t address = static_cast<size_t>(row.page) * 65536 + row.offset;

    EXPECT_EQ(0, host.program(row.offset, {0x0F, 0x3C}, row.chip.avr32));
    EXPECT_EQ((std::vector<uint8_t>{0x0F, 0x3C}), host.read(row.offset, row.offset + 1));

    // Programming over an unerased byte is accepted but leaves old AND new.
    EXPECT_EQ(0, host.program(row.offset, {0xF0, 0x3C}, row.chip.avr32));
    // 0x0F AND 0xF0 leaves 0x00, while 0x3C AND itself stays 0x3C. The status of the second write
    // was still 0, so only reading back reveals the lost bits.
    EXPECT_EQ((std::vector<uint8_t>{0x00, 0x3C}), host.read(row.offset, row.offset + 1));
    EXPECT_EQ(0x00, dfusim::flash()[address]);

    ASSERT_EQ(3, host.erase(0xFF));
    EXPECT_EQ(0, host.status().bStatus);
    // No page is selected again after the erase, so the earlier selection must survive it. Only
    // one byte is written this time; its neighbour staying 0xFF shows that the erase reached both.
    EXPECT_EQ(0, host.program(row.offset, {0xF0}, row.chip.avr32));
    EXPECT_EQ(std::vector<uint8_t>{0xF0}, host.read(row.offset, row.offset));
    EXPECT_EQ(0xFF, dfusim::flash()[address + 1]);
}

// The two flags after the target are avr32 and avr, in that order. The rows cover AVR32, AVR and
// 8051, and their offsets leave room for two bytes before the end of the 64 KB page.
INSTANTIATE_TEST_SUITE_P(Chips, FlashProgramming,
                         ::testing::Values(AndRow{{"at32uc3b0128", true, false}, 1, 0x0101},
                                           AndRow{{"at32uc3a0512", true, false}, 7, 0xFF3F},
                                           AndRow{{"at90usb1287", false, true}, 1, 0x0010},
                                           AndRow{{"at89c5131", false, false}, 0, 0x0100}));

class ChipErase : public ::testing::TestWithParam<const char*> {};

TEST_P(ChipErase, ErasesTheApplicationAreaAndKeepsTheBootloader) {
    dfusim::configure(config(GetParam()));
    std::vector<uint8_t>& flash = dfusim::flash();
    // This must be a copy taken before the loop, since `flash` refers to the chip's own memory and
    // the loop writes through it.
    const std::vector<uint8_t> fresh = flash;
    for (size_t a = 0; a < flash.size(); ++a) {
        // Bytes that are not 0xFF on the fresh chip are taken for the bootloader and left alone,
        // so the loop needs no address table and works with the bootloader at either end of flash.
        if (fresh[a] == 0xFF) flash[a] = static_cast<uint8_t>(a);  // an application everywhere else
    }
    Host host;
    ASSERT_EQ(3, host.erase(0xFF));
    Status s = host.status();
    EXPECT_EQ(0, s.bStatus);
    EXPECT_EQ(fresh, dfusim::flash());  // the bootloader's bytes survive, all else is 0xFF
    // The poll timeout is the wait the device asks for before the next status request; an erase
    // has to ask for some.
    EXPECT_GT(s.pollTimeout, 0u);
}

INSTANTIATE_TEST_SUITE_P(Chips, ChipErase,
                         ::testing::Values("at32uc3b0128", "at32uc3c2512", "at90usb1287", "atmega8u2",
                                           "at89c51snd1c", "at89c5130"));

// Checks the layout that other tests build on: on a fresh chip every byte inside the bootloader
// area differs from 0xFF and every byte outside is 0xFF. For at90usb1287 the area is 122880 up to,
// but not including, 131072. This plain TEST takes no parameter and is separate from the
// instantiated Chips/ChipErase suite.
TEST(ChipErase, BootloaderAreaHoldsCode) {
    const struct {
        const char* target;
        size_t low, high;  // bootloader area [low, high)
    } rows[] = {{"at32uc3b0128", 0, 8192}, {"at90usb1287", 131072 - 8192, 131072}, {"at89c5132", 65536 - 4096, 65536}};
    for (const auto& row : rows) {
        dfusim::configure(config(row.target));
        const std::vector<uint8_t>& flash = dfusim::flash();
        for (size_t a = 0; a < flash.size(); ++a) {
            bool boot = a >= row.low && a < row.high;
            ASSERT_EQ(boot, flash[a] != 0xFF) << row.target << " at " << a;
        }
    }
}

TEST(ChipErase, BlockEraseClearsOneEightKilobyteBlock) {
    dfusim::configure(config("at89c51snd1c"));
    std::vector<uint8_t>& flash = dfusim::flash();
    // Zeros fill the 61440 bytes below the 4 KB bootloader, so whatever the block erase clears
    // stands out as 0xFF.
    std::fill(flash.begin(), flash.begin() + 65536 - 4096, 0x00);
    Host host;
    // Code 0x20 names the block from 8192 to 16383. The checks below look at the whole block and
    // at the nearest byte on each side, 8191 and 16384, which must keep their zeros.
    ASSERT_EQ(3, host.erase(0x20));
    EXPECT_EQ(0, host.status().bStatus);
    const std::vector<uint8_t>& after = dfusim::flash();
    EXPECT_EQ(0x00, after[8191]);
    EXPECT_TRUE(std::all_of(after.begin() + 8192, after.begin() + 16384, [](uint8_t b) { return b == 0xFF; }));
    EXPECT_EQ(0x00, after[16384]);
    // The transfer itself succeeds and returns its three bytes; the refusal shows only in the
    // status, as errTARGET.
    ASSERT_EQ(3, host.erase(0x10));  // no such block
    EXPECT_EQ(1, host.status().bStatus);
}

// Both ends of the range are inclusive offsets within the page, so equal start and end check one
// byte.
struct BlankRow {
    const char* name;
    uint16_t page;
    uint16_t start, end;
    int programmedAt;  // absolute flash address to program first, or -1
    int status;
};

class BlankCheck : public ::testing::TestWithParam<BlankRow> {};

TEST_P(BlankCheck, ReportsProgrammedBytesInTheRange) {
    const BlankRow& row = GetParam();
    dfusim::configure(config());
    // The byte is planted directly in memory, without a programming command. 0x7F has a single bit
    // cleared, which is enough to make it not blank.
    if (row.programmedAt >= 0) dfusim::flash()[static_cast<size_t>(row.programmedAt)] = 0x7F;
    Host host;
    // Only the page is selected, so the check relies on a newly configured chip having the flash
    // unit selected.
    ASSERT_EQ(5, host.selectPageAvr32(row.page));
    ASSERT_EQ(6, host.rangeCommand(0x01, row.start, row.end));
    Status s = host.status();
    EXPECT_EQ(row.status, s.bStatus);
    // State 5 is dfuDNLOAD-IDLE, ready for the next command, and 10 is dfuERROR.
    EXPECT_EQ(row.status == 0 ? 5 : 10, s.bState);
}

// The bootloader ends at 0x1FFF, so moving the start from 0x2000 to 0x1FFF turns a pass into a
// failure. 0x1FFFF is page 1, offset 0xFFFF, the last byte of 128 KB. Page 2 would begin at
// 131072, just past the end, so even a one-byte range there gives status 8 instead of 5.
INSTANTIATE_TEST_SUITE_P(Ranges, BlankCheck,
                         ::testing::Values(BlankRow{"ApplicationInPage0", 0, 0x2000, 0xFFFF, -1, 0},
                                           BlankRow{"IncludingBootloader", 0, 0x1FFF, 0xFFFF, -1, 5},
                                           BlankRow{"ProgrammedFirstByte", 0, 0x3000, 0x3000, 0x3000, 5},
                                           BlankRow{"ProgrammedJustOutside", 0, 0x3001, 0xFFFF, 0x3000, 0},
                                           BlankRow{"ProgrammedLastByteOfPage1", 1, 0x0000, 0xFFFF, 0x1FFFF, 5},
                                           BlankRow{"PastTheMemory", 2, 0x0000, 0x0000, -1, 8}),
                         [](const ::testing::TestParamInfo<BlankRow>& info) { return info.param.name; });

// Sends three checks before asking once for the status. The results would be errCHECK_ERASED,
// success and errADDRESS; neither the later pass nor the later, different error may replace the
// first failure.
TEST(BlankCheck, FirstFailureSticksAcrossPagesSentWithoutStatusReads) {
    dfusim::configure(config());
    Host host;
    ASSERT_EQ(4, host.selectUnit(0));
    ASSERT_EQ(5, host.selectPageAvr32(0));
    ASSERT_EQ(6, host.rangeCommand(0x01, 0x0000, 0xFFFF));  // bootloader: not blank
    ASSERT_EQ(5, host.selectPageAvr32(1));
    ASSERT_EQ(6, host.rangeCommand(0x01, 0x0000, 0xFFFF));  // blank
    ASSERT_EQ(5, host.selectPageAvr32(2));
    ASSERT_EQ(6, host.rangeCommand(0x01, 0x0000, 0xFFFF));  // past the memory: errADDRESS
    Status s = host.status();
    EXPECT_EQ(5, s.bStatus);
    EXPECT_EQ(10, s.bState);
    EXPECT_EQ(-32, host.selectPageAvr32(0));  // dfuERROR until cleared
    EXPECT_EQ(0, host.out(CLRSTATUS, 0));
    EXPECT_EQ(5, host.selectPageAvr32(0));
}

TEST(Selection, UnitAndPagePersistAcrossSessions) {
    dfusim::configure(config());
    std::vector<uint8_t>& flash = dfusim::flash();
    flash[0x10000] = 0x11;
    flash[0x10001] = 0x22;
    {
        // The block ends this session before the next one opens. The selection therefore has to
        // live in the chip and not in the Host object.
        Host host;
        ASSERT_EQ(5, host.selectPageAvr32(1));
    }
    {
        Host host;
        // Nothing is selected in this session, so reading the planted bytes proves page 1 was
        // kept; page 0 would give other bytes. The session then leaves unit 5 selected for the
        // next one.
        EXPECT_EQ((std::vector<uint8_t>{0x11, 0x22}), host.read(0, 1));
        ASSERT_EQ(4, host.selectUnit(5));
    }
    Host host;
    // With unit 5 still in force, the same kind of read returns the four chip id bytes and no
    // flash.
    std::vector<uint8_t> ids = host.read(0, 3);
    ASSERT_EQ(4u, ids.size());
    EXPECT_EQ(0x58, ids[0]);
    ASSERT_EQ(4, host.selectUnit(0));  // page 1 is still selected for flash
    EXPECT_EQ((std::vector<uint8_t>{0x11, 0x22}), host.read(0, 1));
}

TEST(Selection, AvrPagePersistsAndEepromIgnoresIt) {
    dfusim::configure(config("at90usb1287"));
    dfusim::flash()[0x10005] = 0x42;
    dfusim::eeprom()[5] = 0x24;
    {
        Host host;
        ASSERT_EQ(4, host.selectPageAvr(1));
    }
    Host host;
    // Offset 5 is read twice with page 1 selected. Flash adds the page and gives the byte at
    // 0x10005, while EEPROM, chosen by the third argument, gives the byte at plain offset 5.
    EXPECT_EQ(std::vector<uint8_t>{0x42}, host.read(5, 5));
    EXPECT_EQ(std::vector<uint8_t>{0x24}, host.read(5, 5, true));
}

// FLIP-1 hosts select the 64 KB page of an AVR with `06 00 PP`; the documented form is
// `06 03 00 PP`. Both select it; other chips do not know the short form.
TEST(Selection, AvrAlsoTakesTheShortPageCommand) {
    dfusim::configure(config("at90usb1287"));
    dfusim::flash()[0x10005] = 0x42;
    Host host;
    ASSERT_EQ(3, host.download({0x06, 0x00, 0x01}));
    EXPECT_EQ(0, host.status().bStatus);
    EXPECT_EQ(std::vector<uint8_t>{0x42}, host.read(5, 5));
    // Going back to page 0, where offset 5 is still erased, makes sure that the long form below
    // really changes the page and does not just find it set.
    ASSERT_EQ(3, host.download({0x06, 0x00, 0x00}));
    EXPECT_EQ(std::vector<uint8_t>{0xFF}, host.read(5, 5));
    ASSERT_EQ(4, host.selectPageAvr(1));
    EXPECT_EQ(std::vector<uint8_t>{0x42}, host.read(5, 5));

    dfusim::configure(config());
    Host pedal;
    // A command the dialect does not know stalls the download itself with -32 (EPIPE). A known
    // command with a bad argument is accepted and reports its error in the status.
    EXPECT_EQ(-32, pedal.download({0x06, 0x00, 0x01}));
}

TEST(Identification, EveryDialectAnswersPlausibleIds) {
    // AVR32: units 4 and 5 read as memory.
    dfusim::configure(config());
    {
        Host host;
        ASSERT_EQ(4, host.selectUnit(4));
        std::vector<uint8_t> boot = host.read(0, 2);
        ASSERT_EQ(3u, boot.size());
        EXPECT_NE(0x00, boot[0]);  // a bootloader version
        ASSERT_EQ(4, host.selectUnit(5));
        std::vector<uint8_t> chip = host.read(0, 3);
        ASSERT_EQ(4u, chip.size());
        EXPECT_EQ(0x58, chip[0]);
        EXPECT_EQ(-32, host.download({0x05, 0x01, 0x30}));  // no read-configuration command here
    }
    // 8051 and AVR: 05 D0 D1, answered by the next 1-byte upload.
    const struct {
        const char* target;
        uint8_t d0, d1;
        int expected;  // -1: only "some byte"
    } rows[] = {{"at90usb1287", 0x01, 0x30, 0x58}, {"at89c5131", 0x01, 0x30, 0x58}, {"at89c5131", 0x00, 0x00, -1},
                {"at89c5131", 0x01, 0x06, 0xFF},
                // AVR: the signature bytes as family, product name and revision
                {"at90usb1287", 0x01, 0x31, 0x1E}, {"at90usb1287", 0x01, 0x60, 0x97}, {"at90usb1287", 0x01, 0x61, 0x82},
                {"atmega32u4", 0x01, 0x60, 0x95}, {"atmega32u4", 0x01, 0x61, 0x87}};
    for (const auto& row : rows) {
        dfusim::configure(config(row.target));
        Host host;
        ASSERT_EQ(3, host.download({0x05, row.d0, row.d1})) << row.target;
        int result = 0;
        std::vector<uint8_t> byte = host.upload(1, &result);
        ASSERT_EQ(1, result) << row.target;
        // The row marked -1 asks for a bootloader version, whose value is left open; receiving one
        // byte is all it requires.
        if (row.expected >= 0) {
            EXPECT_EQ(row.expected, byte[0]) << row.target;
        }
    }
    dfusim::configure(config("at89c5131"));
    Host host;
    // The command is known to this chip but the index pair is not, so the download is accepted and
    // the error comes with the status.
    ASSERT_EQ(3, host.download({0x05, 0x07, 0x07}));
    EXPECT_EQ(1, host.status().bStatus);  // errTARGET
}

TEST(Reading, UploadsContinueThroughTheRangeThenStall) {
    dfusim::configure(config());
    std::vector<uint8_t>& flash = dfusim::flash();
    // Multiplying by 7, an odd number, makes the low byte repeat only every 256 addresses, so a
    // lost or doubled byte between the two uploads would shift the pattern and fail the
    // comparison.
    for (size_t a = 0x2000; a < 0x2000 + 1500; ++a) flash[a] = static_cast<uint8_t>(a * 7);
    const std::vector<uint8_t> expected(flash.begin() + 0x2000, flash.begin() + 0x2000 + 1500);
    Host host;
    // The end address is inclusive: 0x2000 to 0x2000 + 1499 is 1500 bytes, sent as 1024 and then
    // 476. The device keeps its place between uploads, and once the range is used up a further
    // upload stalls.
    ASSERT_EQ(6, host.rangeCommand(0x00, 0x2000, 0x2000 + 1499));
    int r1 = 0, r2 = 0, r3 = 0;
    std::vector<uint8_t> a = host.upload(1024, &r1);
    std::vector<uint8_t> b = host.upload(1024, &r2);
    EXPECT_EQ(1024, r1);
    EXPECT_EQ(476, r2);  // short: the rest
    a.insert(a.end(), b.begin(), b.end());
    EXPECT_EQ(expected, a);
    host.upload(1, &r3);
    EXPECT_EQ(-32, r3);
}

struct MessageRow {
    const char* name;
    const char* target;
    uint16_t page;
    uint16_t offset;
    size_t length;
    int mangle;  // 0 none, 1 data cut short, 3 memory flag 2, 4 no AVR32 padding
    int status;
};

class ProgrammingErrors : public ::testing::TestWithParam<MessageRow> {};

TEST_P(ProgrammingErrors, AnswerWithAnErrorStatusAndWriteNothing) {
    const MessageRow& row = GetParam();
    dfusim::configure(config(row.target));
    const std::vector<uint8_t> before = dfusim::flash();
    // Searching backwards from position 0 can match only at the start, so this tests whether the
    // name begins with "at32".
    const bool avr32 = std::string(row.target).rfind("at32", 0) == 0;
    Host host;
    if (avr32) {
        ASSERT_EQ(5, host.selectPageAvr32(row.page));
    } else {
        ASSERT_EQ(4, host.selectPageAvr(static_cast<uint8_t>(row.page)));
    }
    // Zeros differ from erased flash and from any byte that still has a bit set, so a partial
    // write would show in the final comparison with `before`.
    std::vector<uint8_t> data(row.length, 0x00);
    std::vector<uint8_t> m = programmingMessage(row.offset, data, avr32 && row.mangle != 4, false);
    switch (row.mangle) {
    // Dropping the 16 suffix bytes alone would be harmless, as the message ending tests show; the
    // one byte more is what makes the data shorter than the range in the header.
    case 1: m.resize(m.size() - 16 - 1); break;  // no suffix, and the range's last byte missing
    case 3: m[1] = 2; break;
    default: break;
    }
    // The device takes the whole message without a stall; only the status tells the host that
    // nothing was written.
    ASSERT_EQ(static_cast<int>(m.size()), host.download(m));
    Status s = host.status();
    EXPECT_EQ(row.status, s.bStatus);
    EXPECT_EQ(10, s.bState);
    EXPECT_EQ(before, dfusim::flash());
}

// A range that only partly touches the bootloader is refused whole. Two bytes at 0x1FFF would put
// one outside it, and 16 bytes at 0xDFF8 on page 1 begin eight bytes below the AVR bootloader at
// 0x1E000; neither part outside is written.
INSTANTIATE_TEST_SUITE_P(
    Messages, ProgrammingErrors,
    ::testing::Values(MessageRow{"IntoAvr32Bootloader", "at32uc3b0128", 0, 0x1FF0, 16, 0, 8},
                      MessageRow{"StraddlingAvr32BootloaderEnd", "at32uc3b0128", 0, 0x1FFF, 2, 0, 8},
                      MessageRow{"IntoAvrBootloaderAtTop", "at90usb1287", 1, 0xDFF8, 16, 0, 8},
                      MessageRow{"Past128KFlash", "at32uc3b0128", 2, 0x0000, 16, 0, 8},
                      MessageRow{"DataShorterThanTheRange", "at32uc3b0128", 0, 0x2000, 16, 1, 1},
                      MessageRow{"AvrDataShorterThanTheRange", "at90usb1287", 0, 0x0000, 16, 1, 1},
                      MessageRow{"UnknownMemoryFlag", "at32uc3b0128", 0, 0x2000, 16, 3, 1},
                      MessageRow{"MissingAvr32Padding", "at32uc3b0128", 0, 0x2003, 16, 4, 1}),
    [](const ::testing::TestParamInfo<MessageRow>& info) { return info.param.name; });

// What follows the data is the DFU suffix in our messages; the bootloader does not use it, so
// a message that ends with the data, or carries anything after it, programs the same bytes.
struct EndingRow {
    const char* name;
    const char* target;
    uint16_t offset;
    int suffixBytes;   // how much of the 16-byte suffix goes out
    bool breakSuffix;  // its "DFU" mark spoilt
    int extra;         // bytes appended after it
};

class MessageEndings : public ::testing::TestWithParam<EndingRow> {};

TEST_P(MessageEndings, DoNotChangeWhatIsProgrammed) {
    const EndingRow& row = GetParam();
    dfusim::configure(config(row.target));
    const bool avr32 = std::string(row.target).rfind("at32", 0) == 0;
    std::vector<uint8_t> data(100);
    // Within 100 bytes this sequence never yields 0xFF, so a byte that was not programmed cannot
    // pass for data.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 13 + 1);
    std::vector<uint8_t> m = programmingMessage(row.offset, data, avr32, false);
    // Cuts the suffix down to the wanted length: with 7, the last 9 of its 16 bytes go.
    m.resize(m.size() - 16 + static_cast<size_t>(row.suffixBytes));
    // The index counts back from the end to where the suffix starts, so this has to happen before
    // the extra bytes are appended.
    if (row.breakSuffix) m[m.size() - static_cast<size_t>(row.suffixBytes) + 5] = 'X';
    m.insert(m.end(), static_cast<size_t>(row.extra), 0xA5);
    Host host;
    ASSERT_EQ(static_cast<int>(m.size()), host.download(m));
    Status s = host.status();
    EXPECT_EQ(0, s.bStatus);
    EXPECT_EQ(5, s.bState);  // dfuDNLOAD-IDLE
    const std::vector<uint8_t>& flash = dfusim::flash();
    EXPECT_EQ(data, std::vector<uint8_t>(flash.begin() + row.offset, flash.begin() + row.offset + 100));
    // The byte right after the data must still be erased, which shows that no suffix or extra byte
    // was taken for data.
    EXPECT_EQ(0xFF, flash[row.offset + 100u]);
}

INSTANTIATE_TEST_SUITE_P(
    Messages, MessageEndings,
    ::testing::Values(EndingRow{"Avr32WithSuffix", "at32uc3b0128", 0x2010, 16, false, 0},
                      EndingRow{"Avr32WithoutSuffix", "at32uc3b0128", 0x2010, 0, false, 0},
                      EndingRow{"Avr32WithPartOfTheSuffix", "at32uc3b0128", 0x2000, 7, false, 0},
                      EndingRow{"Avr32SuffixWithoutMark", "at32uc3b0128", 0x2000, 16, true, 0},
                      EndingRow{"Avr32BytesAfterTheSuffix", "at32uc3b0128", 0x2040, 16, false, 200},
                      EndingRow{"AvrWithoutSuffix", "at90usb162", 0x0100, 0, false, 0},
                      EndingRow{"AvrBytesAfterTheSuffix", "at90usb162", 0x0100, 16, false, 32},
                      EndingRow{"C51WithoutSuffix", "at89c5131", 0x0200, 0, false, 0}),
    [](const ::testing::TestParamInfo<EndingRow>& info) { return info.param.name; });

// Hosts pad command blocks to a fixed length; the bootloader reads the command and ignores
// the rest.
TEST(CommandBlocks, BytesAfterTheCommandAreIgnored) {
    dfusim::configure(config());
    std::vector<uint8_t>& flash = dfusim::flash();
    // The low address bytes give 0, 1, 2 and 3. Address 0x12000 is page 1, offset 0x2000, the
    // range that `readFour` asks for with its end 0x2003 inclusive.
    for (uint32_t a = 0x12000; a < 0x12004; ++a) flash[a] = static_cast<uint8_t>(a);
    Host host;
    const std::vector<uint8_t> readFour = {0x03, 0x00, 0x20, 0x00, 0x20, 0x03, 0x00, 0x00};
    ASSERT_EQ(6, host.download({0x06, 0x03, 0x00, 0x05, 0x00, 0x00}));  // chip id unit
    ASSERT_EQ(8, host.download({0x03, 0x00, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00}));
    EXPECT_EQ((std::vector<uint8_t>{0x58, 0x57, 0xF6, 0x00}), host.upload(4));
    ASSERT_EQ(6, host.download({0x06, 0x03, 0x00, 0x00, 0x00, 0x00}));  // flash
    ASSERT_EQ(6, host.download({0x06, 0x03, 0x01, 0x00, 0x01, 0x00}));  // page 1
    ASSERT_EQ(8, host.download(readFour));
    EXPECT_EQ((std::vector<uint8_t>{0x00, 0x01, 0x02, 0x03}), host.upload(4));
    ASSERT_EQ(6, host.download({0x04, 0x00, 0xFF, 0x00, 0x00, 0x00}));  // chip erase
    EXPECT_EQ(0, host.status().bStatus);
    EXPECT_EQ(0xFF, dfusim::flash()[0x12000]);
    // Page 1 is still selected here. On page 0 the same full range would include the bootloader
    // and fail.
    ASSERT_EQ(8, host.download({0x03, 0x01, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00}));  // blank check
    EXPECT_EQ(0, host.status().bStatus);
    // The command is the first three bytes, a reset; the other thirteen are padding. It only arms
    // the reset, which the empty download then sets off.
    ASSERT_EQ(16, host.download({0x04, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(0, host.out(DNLOAD, 0));  // the reset takes effect
    EXPECT_FALSE(dfusim::onBus());

    dfusim::configure(config("at90usb1287"));
    dfusim::flash()[0x10002] = 0x42;
    // Configuring has replaced the simulated chip, so a new Host is opened for the AVR while the
    // earlier one is still in scope.
    Host avr;
    ASSERT_EQ(6, avr.download({0x05, 0x01, 0x30, 0x00, 0x00, 0x00}));  // manufacturer
    EXPECT_EQ(std::vector<uint8_t>{0x58}, avr.upload(1));
    ASSERT_EQ(6, avr.download({0x06, 0x03, 0x00, 0x01, 0x00, 0x00}));  // page 1
    EXPECT_EQ(std::vector<uint8_t>{0x42}, avr.read(2, 2));
}

TEST(CommandBlocks, ShorterThanTheCommandAnswerErrTarget) {
    const struct {
        const char* target;
        std::vector<uint8_t> block;
    } rows[] = {
        {"at32uc3b0128", {0x04, 0x00}},
        {"at32uc3b0128", {0x04, 0x03, 0x01, 0x00}},
        {"at32uc3b0128", {0x03, 0x00, 0x20, 0x00, 0x20}},
        {"at32uc3b0128", {0x06, 0x03, 0x01, 0x00}},
        {"at90usb1287", {0x05, 0x01}},
        {"at90usb1287", {0x04, 0x01, 0x00}},
    };
    for (const auto& row : rows) {
        dfusim::configure(config(row.target));
        Host host;
        // Each block lacks the last byte of its command: the erase has no block code, the range
        // check five of six bytes, the AVR32 page one of its two page bytes. The download still
        // returns the full block length, and only the status reports the error.
        ASSERT_EQ(static_cast<int>(row.block.size()), host.download(row.block));
        EXPECT_EQ(1, host.status().bStatus) << row.target << " block of " << row.block.size();
    }
}

TEST(Memories, FusesUserPageAndEepromAreRewritable) {
    dfusim::configure(config());
    Host host;
    // Fuses: one bit per byte, bit 0 of what is written.
    ASSERT_EQ(4, host.selectUnit(3));
    std::vector<uint8_t> pattern(32);
    for (size_t i = 0; i < 32; ++i) pattern[i] = static_cast<uint8_t>(i);
    EXPECT_EQ(0, host.program(0, pattern, true));
    std::vector<uint8_t> bits(32);
    // Keeps bit 0 of each written byte: 2 becomes 0 and 3 becomes 1.
    for (size_t i = 0; i < 32; ++i) bits[i] = static_cast<uint8_t>(i & 1);
    EXPECT_EQ(bits, dfusim::fuses());
    EXPECT_EQ(bits, host.read(0, 31));
    EXPECT_EQ(0, host.program(1, {0x00}, true));
    EXPECT_EQ(0, dfusim::fuses()[1]);
    EXPECT_EQ(0, host.program(2, {0x01}, true));  // fuse bits can be set again
    EXPECT_EQ(1, dfusim::fuses()[2]);

    // User page: rewritten whole, not ANDed.
    ASSERT_EQ(4, host.selectUnit(6));
    EXPECT_EQ(0, host.program(0, std::vector<uint8_t>(512, 0x0F), true));
    EXPECT_EQ(0, host.program(0, std::vector<uint8_t>(512, 0xF0), true));
    EXPECT_EQ(std::vector<uint8_t>(512, 0xF0), dfusim::userPage());
    // The first byte fits at offset 511 and the second would land at 512. The error state this
    // leaves is the reason for the CLRSTATUS below, without which the next selection would stall.
    EXPECT_EQ(8, host.program(0x01FF, {0x00, 0x00}, true));  // past the 512-byte page

    // Identification units are read-only: the data stage stalls.
    EXPECT_EQ(0, host.out(CLRSTATUS, 0));
    ASSERT_EQ(4, host.selectUnit(5));
    EXPECT_EQ(-32, host.program(0, {0x00}, true));
    EXPECT_EQ(3, host.status().bStatus);

    // EEPROM (AVR): header flag 1, bytes rewritten.
    dfusim::configure(config("at90usb1287"));
    Host avr;
    EXPECT_EQ(0, avr.program(0x10, {0x0F}, false, true));
    // If EEPROM behaved like flash, 0xF0 over 0x0F would read back as 0x00. The flash check below
    // uses the same offset to show that the header flag kept the write out of flash.
    EXPECT_EQ(0, avr.program(0x10, {0xF0}, false, true));
    EXPECT_EQ(std::vector<uint8_t>{0xF0}, avr.read(0x10, 0x10, true));
    EXPECT_EQ(0xF0, dfusim::eeprom()[0x10]);
    EXPECT_EQ(0xFF, dfusim::flash()[0x10]);
    EXPECT_EQ(8, avr.program(4095, {0x01, 0x02}, false, true));  // past the 4 KB EEPROM
}

TEST(Protection, WriteProtectedChipRefusesWritesButErases) {
    dfusim::Config c = config("at89c5131");
    c.writeProtected = true;
    dfusim::configure(c);
    const std::vector<uint8_t> before = dfusim::flash();
    Host host;
    // Write protection stalls the programming download itself, whereas a range or format error is
    // reported only by the status.
    EXPECT_EQ(-32, host.program(0x0100, {0x00}, false));
    Status s = host.status();
    EXPECT_EQ(3, s.bStatus);
    EXPECT_EQ(10, s.bState);
    EXPECT_EQ(0, host.out(CLRSTATUS, 0));
    EXPECT_EQ(before, dfusim::flash());

    // From here to the end of the test `config` names this vector and hides the helper function,
    // so the chip has to be configured above.
    const std::vector<uint8_t> config = dfusim::configBytes();
    // Unlike the programming message, this short write is accepted as a transfer and refused in
    // the status, with the same errWRITE.
    EXPECT_EQ(4, host.download({0x04, 0x02, 0x00, 0x7F}));  // HSB
    EXPECT_EQ(3, host.status().bStatus);
    EXPECT_EQ(config, dfusim::configBytes());
    EXPECT_EQ(0, host.out(CLRSTATUS, 0));

    EXPECT_EQ(3, host.erase(0xFF));
    EXPECT_EQ(0, host.status().bStatus);
}

TEST(Protection, ConfigurationWritesLandWhenUnprotected) {
    dfusim::configure(config("at89c5131"));
    Host host;
    // The index is the position in the simulator's configuration bytes, not the number in the
    // command: 04 01 05 lands at 2 and 04 01 06 at 3. The last byte of a block is the value
    // written.
    const struct {
        std::vector<uint8_t> block;
        size_t index;
    } rows[] = {{{0x04, 0x01, 0x00, 0x11}, 0}, {{0x04, 0x01, 0x01, 0x22}, 1}, {{0x04, 0x01, 0x05, 0x33}, 2},
                {{0x04, 0x01, 0x06, 0x44}, 3}, {{0x04, 0x02, 0x00, 0x55}, 4}};
    for (const auto& row : rows) {
        ASSERT_EQ(4, host.download(row.block));
        EXPECT_EQ(0, host.status().bStatus);
        EXPECT_EQ(row.block[3], dfusim::configBytes()[row.index]);
    }
    // On a fresh chip this command answers 0xFF, as the identification test expects, so 0x44 can
    // only come from the write above.
    ASSERT_EQ(3, host.download({0x05, 0x01, 0x06}));  // EB reads back
    EXPECT_EQ(std::vector<uint8_t>{0x44}, host.upload(1));
}

TEST(Protection, ReadProtectedChipAnswersReadsWithErrFile) {
    dfusim::Config c = config();
    c.readProtected = true;
    dfusim::configure(c);
    Host host;
    // The read command is accepted even on a protected chip; the refusal comes with the upload,
    // which stalls and leaves errFILE in the status.
    ASSERT_EQ(6, host.rangeCommand(0x00, 0x2000, 0x23FF));
    int result = 0;
    host.upload(1024, &result);
    EXPECT_EQ(-32, result);
    Status s = host.status();
    EXPECT_EQ(2, s.bStatus);
    EXPECT_EQ(10, s.bState);
    EXPECT_EQ(0, host.out(CLRSTATUS, 0));
    // Blank checks and identification stay available.
    ASSERT_EQ(6, host.rangeCommand(0x01, 0x2000, 0xFFFF));
    EXPECT_EQ(0, host.status().bStatus);
    ASSERT_EQ(4, host.selectUnit(5));
    EXPECT_EQ(std::vector<uint8_t>{0x58}, host.read(0, 0));
}

TEST(Start, EmptyDownloadAfterStartTakesTheDeviceOffTheBus) {
    dfusim::configure(config());
    Host host;
    ASSERT_EQ(3, host.download({0x04, 0x03, 0x00}));  // reset armed, nothing happens yet
    EXPECT_EQ(0, host.status().bStatus);
    EXPECT_TRUE(dfusim::onBus());
    ASSERT_EQ(5, host.download({0x04, 0x03, 0x01, 0x00, 0x00}));
    // The second start command was sent while the reset was armed. The empty download carries out
    // what is armed, after which any request answers -19 (ENODEV).
    EXPECT_EQ(0, host.download({}));
    EXPECT_FALSE(dfusim::onBus());
    EXPECT_EQ(-19, host.status().result);
    // The chip is gone: releasing its interface fails as for an unplugged device; close succeeds.
    EXPECT_EQ(std::make_pair(-ENODEV, 0), host.close());
    EXPECT_TRUE(scan().empty());
}

TEST(Start, AbortDisarmsStart) {
    dfusim::configure(config());
    Host host;
    ASSERT_EQ(5, host.download({0x04, 0x03, 0x01, 0x00, 0x00}));
    ASSERT_EQ(0, host.out(ABORT, 0));
    // With nothing armed, an empty download is an error and stalls. The same call returns 0 when a
    // start command is pending, so the stall shows that the abort cancelled it.
    EXPECT_EQ(-32, host.download({}));
    EXPECT_TRUE(dfusim::onBus());
}

TEST(Start, ApplicationMayEnumerateWithItsOwnProductId) {
    dfusim::Config c = config();
    c.startReenumeratesAsApp = true;
    c.appProductId = 0x1234;
    dfusim::configure(c);
    {
        Host host;
        ASSERT_EQ(5, host.download({0x04, 0x03, 0x01, 0x00, 0x00}));
        ASSERT_EQ(0, host.download({}));
    }
    // The bus is scanned anew because the application appears as a different device, with its own
    // product id, in place of the bootloader that the closed session used.
    std::vector<struct usb_device*> devices = scan();
    ASSERT_EQ(1u, devices.size());
    EXPECT_EQ(0x1234, devices[0]->descriptor.idProduct);
    EXPECT_EQ(0x01, devices[0]->config[0].interface[0].altsetting[0].bInterfaceProtocol);  // DFU runtime
    EXPECT_TRUE(dfusim::runningApplication());
    EXPECT_EQ(0x1234, dfusim::productId());
}

}  // namespace
