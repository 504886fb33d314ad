// Command blocks of the three dialects, as they go over the wire, and what comes back.
#include <algorithm>

#include <gtest/gtest.h>

#include "debug.h"
#include "pedal.h"

namespace {

using Wire = std::vector<std::string>;
using dfusim::Fault;
using dfusim::FaultKind;

// Starts from the standard configuration for the target and replaces only its fault list. In a
// fault the first number picks the transfer to disturb, counted from 1 at the first transfer the
// tested call makes after the pedal is opened. With FaultKind::Error the last number is the error
// code, with ShortReply it is the byte count. Adding a transfer to a command therefore shifts the
// numbers in the tables that use this.
dfusim::Config with_faults(const char* target, std::vector<Fault> faults)
{
    dfusim::Config config = simpedal::configFor(target);
    config.faults = std::move(faults);
    return config;
}

// Joins two expected logs in order. The left operand is taken by value, so a shared piece such as
// a common row list can be used in several sums without being changed.
Wire operator+(Wire a, const Wire& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace

// Checks the return value and the wire log of each memory selection. An empty log with result 0
// means the dialect has nothing to send and counts as success; only the AVR32 target sends a
// block, whose last byte is the unit: 0 for flash, 3 for fuses, 6 for the user page.
TEST(AtmelCommands, SelectionsPerDialect)
{
    struct Case {
        const char* target;
        int (*select)(dfu_device*);
        Wire wire;
    };
    const std::vector<Case> cases = {
        { "at89c5131", atmel_select_flash, {} },
        { "at89c5131", atmel_select_fuses, {} },
        { "at90usb1287", atmel_select_user, {} },
        { "at32uc3b0128", atmel_select_flash, { "DN 06 03 00 00" } },
        { "at32uc3b0128", atmel_select_fuses, { "DN 06 03 00 03" } },
        { "at32uc3b0128", atmel_select_user, { "DN 06 03 00 06" } },
    };
    // Each case opens its own Pedal, so the log compared below holds just the transfers of this
    // one call.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        Pedal pedal(c.target);
        ASSERT_TRUE(pedal.opened());
        EXPECT_EQ(0, c.select(pedal.device()));
        EXPECT_EQ(c.wire, wire());
    }
    // A null device also gives 0 here, since selecting flash or a page has no failure to report
    // unless a transfer is sent. The blank check and the flash read, in contrast, refuse null with
    // -1.
    EXPECT_EQ(0, atmel_select_flash(nullptr));
    EXPECT_EQ(0, atmel_select_page(nullptr, 1));
}

TEST(AtmelCommands, PageSelectionPerDialect)
{
    struct Case {
        const char* target;
        uint16_t page;
        Wire wire;
    };
    // Page 258 is 0x0102, chosen because its two bytes differ. AVR32 sends both, high byte first
    // (01 02), while the AVR block has room for one byte and carries only the low one (02). The
    // 8051 part sends nothing and still succeeds.
    const std::vector<Case> cases = {
        { "at89c5131", 258, {} },
        { "at90usb1287", 258, { "DN 06 03 00 02" } },
        { "at32uc3b0128", 258, { "DN 06 03 01 01 02" } },
        { "at32uc3b0128", 1, { "DN 06 03 01 00 01" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        Pedal pedal(c.target);
        ASSERT_TRUE(pedal.opened());
        EXPECT_EQ(0, atmel_select_page(pedal.device(), c.page));
        EXPECT_EQ(c.wire, wire());
    }
}

TEST(AtmelCommands, FailedSelectionsReportMinusOne)
{
    // Transfer numbers run on across calls on the same pedal. The fuse selection fails on transfer
    // 1 and stops there, so transfer 2 is the page selection, where 2 bytes accepted out of the
    // five in the block must count as a failure too.
    Pedal pedal(with_faults("at32uc3b0128", { { 1, FaultKind::Error, -19 },
                                              { 2, FaultKind::ShortReply, 2 } }));
    ASSERT_TRUE(pedal.opened());
    EXPECT_EQ(-1, atmel_select_fuses(pedal.device()));
    EXPECT_EQ(-1, atmel_select_page(pedal.device(), 1));
}

// Runs the whole configuration read on each dialect and compares the exact order of its transfers,
// then looks at which fields were filled and with what.
TEST(AtmelCommands, ReadConfigWalksTheRowsOfItsDialect)
{
    // Lies outside 0 to 255 and differs from the negative error results, so a field that still
    // holds it was not written at all.
    const int16_t untouched = 0x1234;
    struct Case {
        const char* target;
        Wire wire;
        bool security_bytes;  // bsb, sbv, ssb, eb, hsb read
    };
    // One AVR32 row: select the unit, ask for a range whose first and last address are the same,
    // upload the single byte. The unit is selected again for every row, even when it is the same
    // as in the row before.
    auto avr32_read = [](uint8_t unit, uint8_t address) {
        return Wire { dn({ 0x06, 0x03, 0x00, unit }), dn({ 0x03, 0x00, 0x00, address, 0x00, address }),
                      "UP 1" };
    };
    // One row on AVR and 8051: the read command with its two data bytes, a status request, then a
    // one-byte upload. The status has to come between the other two.
    auto command_read = [](uint8_t d0, uint8_t d1) { return Wire { dn({ 0x05, d0, d1 }), "ST", "UP 1" }; };
    // The seven reads shared by AVR and 8051, in the order bootloader version, two id bytes,
    // manufacturer, family, product name, product revision.
    const Wire identity = command_read(0x00, 0x00) + command_read(0x00, 0x01) + command_read(0x00, 0x02)
        + command_read(0x01, 0x30) + command_read(0x01, 0x31) + command_read(0x01, 0x60)
        + command_read(0x01, 0x61);
    // AVR32 fetches the same seven values from unit 4 (addresses 0 to 2) and unit 5 (addresses 0
    // to 3). The 8051 part adds five reads after the shared ones, for bsb, sbv, ssb, eb and hsb in
    // that order.
    const std::vector<Case> cases = {
        { "at32uc3b0128",
          avr32_read(4, 0) + avr32_read(4, 1) + avr32_read(4, 2) + avr32_read(5, 0) + avr32_read(5, 1)
              + avr32_read(5, 2) + avr32_read(5, 3),
          false },
        { "at90usb1287", identity, false },
        { "at89c5131",
          identity + command_read(0x01, 0x00) + command_read(0x01, 0x01) + command_read(0x01, 0x05)
              + command_read(0x01, 0x06) + command_read(0x02, 0x00),
          true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        Pedal pedal(c.target);
        ASSERT_TRUE(pedal.opened());
        atmel_config_info info;
        // Marks all twelve fields before the call, so that the checks below can tell a stored byte
        // from a field the dialect skips.
        for (int16_t* field : { &info.bootloader_version, &info.id1, &info.id2, &info.bsb, &info.sbv,
                                &info.ssb, &info.eb, &info.manufacturer, &info.family,
                                &info.product_name, &info.product_revision, &info.hsb }) {
            *field = untouched;
        }
        EXPECT_EQ(0, atmel_read_config(pedal.device(), &info));
        EXPECT_EQ(c.wire, wire());
        // These seven are filled on every dialect. A range check is enough to rule out both the
        // marker and a negative error result stored in place of a byte.
        for (int16_t field : { info.bootloader_version, info.id1, info.id2, info.manufacturer,
                               info.family, info.product_name, info.product_revision }) {
            EXPECT_GE(field, 0);
            EXPECT_LE(field, 255);
        }
        for (int16_t field : { info.bsb, info.sbv, info.ssb, info.eb, info.hsb }) {
            if (c.security_bytes) {
                EXPECT_GE(field, 0);
                EXPECT_LE(field, 255);
            } else {
                // Where the dialect has no such byte, the caller's value must stay as it was; the
                // read does not clear it.
                EXPECT_EQ(untouched, field);
            }
        }
        // Each field holds the byte its own read returns.
        dfusim::clearLog();
        // The two arguments mean unit and address on AVR32, but the two data bytes of the read
        // command elsewhere, so the manufacturer is 5, 0 on one and 01 30 on the others. Reading
        // it again separately shows that the value went into the right field.
        const int manufacturer = (DEVICE_AVR32 == pedal.device()->type)
                                     ? atmel_read_command(pedal.device(), 0x05, 0x00)
                                     : atmel_read_command(pedal.device(), 0x01, 0x30);
        EXPECT_EQ(manufacturer, info.manufacturer);
    }
}

TEST(AtmelCommands, AFailedConfigReadIsKeptAndTheWalkGoesOn)
{
    // Transfer 1 is the download of the first row.
    Pedal pedal(with_faults("at90usb1287", { { 1, FaultKind::Error, -19 } }));
    ASSERT_TRUE(pedal.opened());
    atmel_config_info info {};
    // The overall result is -1 although six of the seven rows succeed.
    EXPECT_EQ(-1, atmel_read_config(pedal.device(), &info));
    // The field of the failed row takes the negative result, so a caller can see which value is
    // missing.
    EXPECT_EQ(-1, info.bootloader_version);
    EXPECT_GE(info.product_revision, 0);
    // The failed download is logged, but its status request and upload are skipped: one entry for
    // the first row and three for each of the six others, 19 in all.
    EXPECT_EQ(1u + 6u * 3u, wire().size());
}

// Breaks a single-byte read at each of its steps in turn. On AVR every step has its own result:
// download -1, status transfer -2, a status that reports an error -3, upload -4. AVR32 goes by way
// of unit selection and a range read, so it gives -1 for the selection and -5 for both later
// steps.
TEST(AtmelCommands, ReadCommandFailures)
{
    struct Case {
        const char* name;
        const char* target;
        Fault fault;
        int expected;
    };
    // Reads the product name: 05 01 60 on AVR, unit 5 address 2 on AVR32.
    const std::vector<Case> cases = {
        { "avr download", "at90usb1287", { 1, FaultKind::Error, -32 }, -1 },
        { "avr status transfer", "at90usb1287", { 2, FaultKind::ShortReply, 3 }, -2 },
        { "avr status", "at90usb1287", { 2, FaultKind::StatusNotOk, 2 }, -3 },
        { "avr upload", "at90usb1287", { 3, FaultKind::Error, -19 }, -4 },
        { "avr32 unit selection", "at32uc3b0128", { 1, FaultKind::Error, -19 }, -1 },
        { "avr32 read block", "at32uc3b0128", { 2, FaultKind::Error, -19 }, -5 },
        { "avr32 upload", "at32uc3b0128", { 3, FaultKind::Error, -19 }, -5 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pedal pedal(with_faults(c.target, { c.fault }));
        ASSERT_TRUE(pedal.opened());
        // The messages are captured and dropped, as only the return value matters here; the texts
        // that go with failed uploads are compared in ReadFailures.
        testing::internal::CaptureStderr();
        const bool avr32 = DEVICE_AVR32 == pedal.device()->type;
        EXPECT_EQ(c.expected, atmel_read_command(pedal.device(), avr32 ? 0x05 : 0x01, avr32 ? 0x02 : 0x60));
        testing::internal::GetCapturedStderr();
    }
}

// Modes 0 to 3 erase with block codes 00, 20, 40 and 80, and mode 4 with FF for everything. Any
// mode beyond that must be refused with -1 before a single transfer goes out.
TEST(AtmelCommands, EraseModes)
{
    struct Case {
        uint8_t mode;
        int expected;
        Wire wire;
    };
    const std::vector<Case> cases = {
        { 0, 0, { "DN 04 00 00", "ST" } }, { 1, 0, { "DN 04 00 20", "ST" } },
        { 2, 0, { "DN 04 00 40", "ST" } }, { 3, 0, { "DN 04 00 80", "ST" } },
        { 4, 0, { "DN 04 00 FF", "ST" } }, { 5, -1, {} },
        { 0xFF, -1, {} },
    };
    for (const Case& c : cases) {
        // Cast because a uint8_t would be streamed as a character and make the trace unreadable.
        SCOPED_TRACE(static_cast<int>(c.mode));
        Pedal pedal("at32uc3b0128");
        ASSERT_TRUE(pedal.opened());
        EXPECT_EQ(c.expected, atmel_erase_flash(pedal.device(), c.mode));
        EXPECT_EQ(c.wire, wire());
    }
}

TEST(AtmelCommands, EraseErasesTheApplicationAndPollsItsStatus)
{
    {
        Pedal pedal("at32uc3b0128");
        ASSERT_TRUE(pedal.opened());
        // 0x2000 and 0x1FFFF are the first and last bytes of the application area. Both are
        // programmed first, so that reading 0xFF afterwards proves the erase reached both ends,
        // while address 0 lies below the area and must keep its value.
        dfusim::flash()[0x2000] = 0x00;
        dfusim::flash()[0x1FFFF] = 0x00;
        const uint8_t boot = dfusim::flash()[0x0000];
        EXPECT_EQ(0, atmel_erase_flash(pedal.device(), ATMEL_ERASE_ALL));
        EXPECT_EQ(0xFF, dfusim::flash()[0x2000]);
        EXPECT_EQ(0xFF, dfusim::flash()[0x1FFFF]);
        EXPECT_EQ(boot, dfusim::flash()[0x0000]);
    }
    // Here polls is the number of status requests expected after the erase command, including
    // those that fail.
    struct Case {
        const char* name;
        std::vector<Fault> faults;
        int expected;
        size_t polls;
    };
    // Transfer 1 is the erase command, so the polls start at transfer 2. The loop puts 2 to 10
    // into the first list and only 11 into the second; the insert below then puts the first nine
    // in front, giving 2 to 11.
    std::vector<Fault> nine, ten;
    for (uint32_t n = 2; n <= 11; n++) {
        (n <= 10 ? nine : ten).push_back({ n, FaultKind::ShortReply, 3 });
    }
    ten.insert(ten.begin(), nine.begin(), nine.end());
    // All ten polls fail in the transfer itself, not by a short reply. The erase then returns the
    // unknown-error status in place of -3.
    std::vector<Fault> timeouts;
    for (uint32_t n = 2; n <= 11; n++) {
        timeouts.push_back({ n, FaultKind::Error, -110 });
    }
    // The erase gives up after ten polls. Nine bad ones still end in success, as the tenth,
    // transfer 11, is answered. If the command itself fails, the result is -2 and no poll is made.
    const std::vector<Case> cases = {
        { "nine failed polls, the tenth answers", nine, 0, 10 },
        { "ten failed polls", ten, -3, 10 },
        { "a poll that fails in transfer is asked again", { { 2, FaultKind::Error, -110 } }, 0, 2 },
        { "every poll fails in transfer: errUNKNOWN, the error kept", timeouts, DFU_STATUS_ERROR_UNKNOWN, 10 },
        { "download failed", { { 1, FaultKind::Error, -19 } }, -2, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pedal pedal(with_faults("at32uc3b0128", c.faults));
        ASSERT_TRUE(pedal.opened());
        EXPECT_EQ(c.expected, atmel_erase_flash(pedal.device(), ATMEL_ERASE_ALL));
        size_t polls = 0;
        for (const std::string& line : wire()) {
            // Searching backwards from position 0 can match only at the start of the line, so this
            // counts the status entries.
            polls += (0 == line.rfind("ST", 0)) ? 1 : 0;
        }
        EXPECT_EQ(c.polls, polls);
        // The transfer error is kept only if the polling ended with it. One timeout followed by an
        // answer leaves 0, and so does a run of short replies. The failed download comes right
        // after the case with -110, so an old value must not show through either.
        EXPECT_EQ(c.expected == DFU_STATUS_ERROR_UNKNOWN ? -110 : 0, atmel_status_transfer_error());
    }
}

// Each selector turns into a fixed pair of bytes after 04, followed by the value unchanged. HSB
// stands apart with 02 00, while the others share the first byte 01. A status request follows each
// write.
TEST(AtmelCommands, ConfigurationWrites)
{
    struct Case {
        uint8_t selector;
        uint8_t value;
        Wire wire;
    };
    const std::vector<Case> cases = {
        { ATMEL_SET_CONFIG_BSB, 0x12, { "DN 04 01 00 12", "ST" } },
        { ATMEL_SET_CONFIG_SBV, 0xFC, { "DN 04 01 01 FC", "ST" } },
        { ATMEL_SET_CONFIG_SSB, 0x00, { "DN 04 01 05 00", "ST" } },
        { ATMEL_SET_CONFIG_EB, 0xA5, { "DN 04 01 06 A5", "ST" } },
        { ATMEL_SET_CONFIG_HSB, 0x7F, { "DN 04 02 00 7F", "ST" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.selector));
        Pedal pedal("at89c5131");
        ASSERT_TRUE(pedal.opened());
        EXPECT_EQ(0, atmel_set_config(pedal.device(), c.selector, c.value));
        EXPECT_EQ(c.wire, wire());
    }
    Pedal pedal("at89c5131");
    ASSERT_TRUE(pedal.opened());
    // A selector outside the known ones is refused before anything is sent, so the log stays
    // empty.
    EXPECT_EQ(-1, atmel_set_config(pedal.device(), 5, 0));
    EXPECT_TRUE(wire().empty());
}

// Protection shows up only in the status that follows the write, so both transfers still appear in
// the log. The chip's positive status code is returned as it is, not turned into a negative
// result, and a message goes to stderr.
TEST(AtmelCommands, ConfigurationWriteToAProtectedChip)
{
    dfusim::Config config;
    config.target = "at89c5131";
    config.writeProtected = true;
    Pedal pedal(config);
    ASSERT_TRUE(pedal.opened());
    testing::internal::CaptureStderr();
    EXPECT_EQ(DFU_STATUS_ERROR_WRITE, atmel_set_config(pedal.device(), ATMEL_SET_CONFIG_HSB, 127));
    EXPECT_EQ("Device is write protected.\n", testing::internal::GetCapturedStderr());
    EXPECT_EQ((Wire { "DN 04 02 00 7F", "ST" }), wire());
}

// Compares how a range is cut into blocks. Below an end of 0xFFFF a single block is sent with no
// selection. From 0xFFFF on, the range is walked in 64 KiB pages, each selected before its block,
// and the status is asked for once, after the last one.
TEST(AtmelCommands, BlankCheckSplitsByPage)
{
    struct Case {
        const char* name;
        const char* target;
        // Both ends belong to the range, unlike in atmel_read_flash, where the end is the first
        // address not read.
        uint32_t start, end;
        Wire wire;
    };
    // Addresses in a block are offsets in the selected page. The range 8192 to 131071 becomes 2000
    // to FFFF in page 0 and 0000 to FFFF in page 1, and an end of 0x17FFF becomes 7FFF in page 1.
    // AVR32 first selects the flash unit and then uses the longer page block; on AVR, 06 03 00 00
    // is already the selection of page 0.
    const std::vector<Case> cases = {
        { "one range below 0xFFFF, nothing selected", "at32uc3b0128", 0x2000, 0x7FFF,
          { "DN 03 01 20 00 7F FF", "ST" } },
        { "the pedal's application area", "at32uc3b0128", 8192, 131071,
          { "DN 06 03 00 00", "DN 06 03 01 00 00", "DN 03 01 20 00 FF FF", "DN 06 03 01 00 01",
            "DN 03 01 00 00 FF FF", "ST" } },
        { "an end of exactly 0xFFFF is one page", "at32uc3b064", 0x2000, 0xFFFF,
          { "DN 06 03 00 00", "DN 06 03 01 00 00", "DN 03 01 20 00 FF FF", "ST" } },
        { "three pages, partial at both ends", "at32uc3b0256", 0x2000, 0x2FFFF,
          { "DN 06 03 00 00", "DN 06 03 01 00 00", "DN 03 01 20 00 FF FF", "DN 06 03 01 00 01",
            "DN 03 01 00 00 FF FF", "DN 06 03 01 00 02", "DN 03 01 00 00 FF FF", "ST" } },
        { "ends mid page", "at32uc3b0256", 0x2000, 0x17FFF,
          { "DN 06 03 00 00", "DN 06 03 01 00 00", "DN 03 01 20 00 FF FF", "DN 06 03 01 00 01",
            "DN 03 01 00 00 7F FF", "ST" } },
        { "avr application area", "at90usb1287", 0, 0x1DFFF,
          { "DN 06 03 00 00", "DN 03 01 00 00 FF FF", "DN 06 03 00 01", "DN 03 01 00 00 DF FF",
            "ST" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pedal pedal(c.target);
        ASSERT_TRUE(pedal.opened());
        EXPECT_EQ(0, atmel_blank_check(pedal.device(), c.start, c.end));
        EXPECT_EQ(c.wire, wire());
    }
}

TEST(AtmelCommands, BlankCheckFindsProgrammedBytesOnlyInsideTheRange)
{
    // The chip keeps a finding until its status is read, after the last page.
    struct Case {
        const char* name;
        // Address of the one byte set to 0x00 before the check.
        uint32_t programmed;
        int expected;
    };
    // The addresses sit on the borders: 0x1FFF is one below the start and must go unnoticed, while
    // 0x2000, 0xFFFF and 0x1FFFF are the ends of the range and of its first page. A start or end
    // wrong by one would change a result.
    const std::vector<Case> cases = {
        { "bootloader area is not checked", 0x1FFF, 0 },
        { "first application byte", 0x2000, DFU_STATUS_ERROR_CHECK_ERASED },
        { "last byte of page 0", 0xFFFF, DFU_STATUS_ERROR_CHECK_ERASED },
        { "in page 1", 0x18000, DFU_STATUS_ERROR_CHECK_ERASED },
        { "last byte", 0x1FFFF, DFU_STATUS_ERROR_CHECK_ERASED },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pedal pedal("at32uc3b0128");
        ASSERT_TRUE(pedal.opened());
        dfusim::flash()[c.programmed] = 0x00;
        EXPECT_EQ(c.expected, atmel_blank_check(pedal.device(), 8192, 131071));
    }
}

TEST(AtmelCommands, BlankCheckFailures)
{
    {
        Pedal pedal("at32uc3b0128");
        ASSERT_TRUE(pedal.opened());
        // An equal start and end is refused, just like a reversed range, even though the end is
        // inclusive. These refusals and the null device all come before the first transfer.
        EXPECT_EQ(-1, atmel_blank_check(pedal.device(), 0x3000, 0x3000));
        EXPECT_EQ(-1, atmel_blank_check(pedal.device(), 0x3001, 0x3000));
        EXPECT_EQ(-1, atmel_blank_check(nullptr, 0, 0x3000));
        EXPECT_TRUE(wire().empty());
    }
    // Transfer 1 is the block, so transfers 2 to 21 are its first twenty polls. That is twice the
    // number of failures after which the erase gives up.
    std::vector<Fault> twenty;
    for (uint32_t n = 2; n <= 21; n++) {
        twenty.push_back({ n, FaultKind::ShortReply, 3 });
    }
    struct Case {
        const char* name;
        uint32_t end;
        std::vector<Fault> faults;
        int expected;
    };
    // The result depends on the path. A range sent as one block gives -3 whether the block or its
    // polling fails, while the paged walk gives -2. Its transfers are 1 unit, 2 page 0, 3 block, 4
    // page 1, 5 block, so faults 4 and 5 hit the second page.
    const std::vector<Case> cases = {
        { "single block not sent", 0x7FFF, { { 1, FaultKind::Error, -19 } }, -3 },
        { "twenty failed polls", 0x7FFF, twenty, -3 },
        { "unit selection", 0x1FFFF, { { 1, FaultKind::Error, -19 } }, -2 },
        { "page selection", 0x1FFFF, { { 4, FaultKind::Error, -19 } }, -2 },
        { "second page block", 0x1FFFF, { { 5, FaultKind::Error, -19 } }, -2 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pedal pedal(with_faults("at32uc3b0128", c.faults));
        ASSERT_TRUE(pedal.opened());
        EXPECT_EQ(c.expected, atmel_blank_check(pedal.device(), 0x2000, c.end));
    }
}

// Checks the transfers of a read, the returned byte count and the data itself. A read is split
// first at 64 KiB page borders and then into uploads of at most 1024 bytes.
TEST(AtmelCommands, ReadsArePagedAndChunked)
{
    struct Case {
        const char* name;
        const char* target;
        uint32_t start, end;
        int eeprom, user;
        Wire wire;
    };
    // Builds one chunk: a range block and its upload. The wire wants the last address, not the
    // end, hence the minus one: 452 bytes from 2048 end at 2499, sent as 09 C3. Only the low 16
    // bits of an address go out, the page selection supplies the rest.
    auto read = [](uint8_t kind, uint32_t first, uint32_t count) {
        const uint32_t last = first + count - 1;
        return Wire { dn({ 0x03, kind, uint8_t(first >> 8), uint8_t(first), uint8_t(last >> 8), uint8_t(last) }),
                      "UP " + std::to_string(count) };
    };
    // Page 0 is read from 0x2000, which makes 56 chunks; page 1 is read whole, which makes 64.
    Wire page0, page1;
    for (uint32_t a = 0x2000; a < 0x10000; a += 1024) {
        page0 = page0 + read(0x00, a, 1024);
    }
    for (uint32_t a = 0; a < 0x10000; a += 1024) {
        page1 = page1 + read(0x00, a, 1024);
    }
    // An end of 0x10000 is exclusive and so must not cause a selection of page 1. The user page
    // needs its unit selected but no page, and EEPROM differs from flash by the kind byte 02 in
    // the range block.
    const std::vector<Case> cases = {
        { "2500 bytes: 1024, 1024 and 452", "at90usb1287", 0, 2500, 0, 0,
          Wire { "DN 06 03 00 00" } + read(0x00, 0, 1024) + read(0x00, 1024, 1024)
              + read(0x00, 2048, 452) },
        { "page 0 to its end only", "at32uc3b0128", 0x2000, 0x10000, 0, 0,
          Wire { "DN 06 03 00 00", "DN 06 03 01 00 00" } + page0 },
        { "two pages", "at32uc3b0128", 0x2000, 0x20000, 0, 0,
          Wire { "DN 06 03 00 00", "DN 06 03 01 00 00" } + page0 + Wire { "DN 06 03 01 00 01" } + page1 },
        { "user page", "at32uc3b0128", 0, 512, 0, 1, Wire { "DN 06 03 00 06" } + read(0x00, 0, 512) },
        { "eeprom", "at90usb1287", 0x10, 0x30, 1, 0, Wire { "DN 06 03 00 00" } + read(0x02, 0x10, 0x20) },
        { "8051 selects nothing", "at89c5131", 0, 100, 0, 0, read(0x00, 0, 100) },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pedal pedal(c.target);
        ASSERT_TRUE(pedal.opened());
        // Picks the simulated memory that the flags point the read at, so the pattern is written
        // where the data should come from.
        std::vector<uint8_t>& memory = c.user ? dfusim::userPage() : c.eeprom ? dfusim::eeprom() : dfusim::flash();
        for (uint32_t a = c.start; a < c.end; a++) {
            // The product alone repeats every 256 bytes and would look the same in both pages.
            // Adding the page number sets them apart: address 0x2000 holds 0 and 0x12000 holds 1,
            // so data read from the wrong page does not match.
            memory[a] = static_cast<uint8_t>((a * 7 + (a >> 16)) & 0xFF);
        }
        std::vector<uint8_t> buffer(c.end - c.start, 0x00);
        EXPECT_EQ(static_cast<int>(c.end - c.start),
                  atmel_read_flash(pedal.device(), c.start, c.end, buffer.data(), buffer.size(),
                                   c.eeprom, c.user));
        EXPECT_EQ(c.wire, wire());
        EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), memory.begin() + c.start));
    }
}

TEST(AtmelCommands, ReadFailures)
{
    {
        Pedal pedal("at32uc3b0128");
        ASSERT_TRUE(pedal.opened());
        std::vector<uint8_t> buffer(16);
        EXPECT_EQ(-1, atmel_read_flash(pedal.device(), 0, 16, nullptr, 16, 0, 0));
        EXPECT_EQ(-1, atmel_read_flash(nullptr, 0, 16, buffer.data(), 16, 0, 0));
        EXPECT_EQ(-1, atmel_read_flash(pedal.device(), 16, 16, buffer.data(), 16, 0, 0));
        // The range is tested against the buffer size before anything is sent: 17 bytes for a
        // buffer of 16 give -2, while bad pointers and an empty range give -1.
        EXPECT_EQ(-2, atmel_read_flash(pedal.device(), 0, 17, buffer.data(), 16, 0, 0));
        EXPECT_TRUE(wire().empty());
    }
    struct Case {
        const char* name;
        dfusim::Config config;
        int expected;
        const char* stderr_text;
    };
    auto faulted = [](std::vector<Fault> faults) { return with_faults("at32uc3b0128", std::move(faults)); };
    dfusim::Config protect;
    protect.readProtected = true;
    // Transfers: 1 unit, 2 page, 3 read block, 4 upload, 5 status after a failed upload.
    const std::vector<Case> cases = {
        { "unit selection", faulted({ { 1, FaultKind::Error, -19 } }), -3, "" },
        { "page selection", faulted({ { 2, FaultKind::Error, -19 } }), -4, "" },
        { "read block", faulted({ { 3, FaultKind::Error, -19 } }), -5, "" },
        { "short upload is not the whole chunk", faulted({ { 4, FaultKind::ShortReply, 100 } }), -5, "" },
        { "upload fails, status unknown", faulted({ { 4, FaultKind::Error, -110 } }), -5,
          "Unknown error.  Try enabling debug.\n" },
        { "upload fails, status unreadable",
          faulted({ { 4, FaultKind::Error, -110 }, { 5, FaultKind::ShortReply, 2 } }), -5,
          "Device is unresponsive.\n" },
        { "read-protected chip", protect, -5, "The device is read protected.\n" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pedal pedal(c.config);
        ASSERT_TRUE(pedal.opened());
        // 0x800 bytes take two chunks; the fault strikes in the first, and the whole read must
        // fail.
        std::vector<uint8_t> buffer(0x800);
        testing::internal::CaptureStderr();
        EXPECT_EQ(c.expected, atmel_read_flash(pedal.device(), 0x2000, 0x2800, buffer.data(),
                                               buffer.size(), 0, 0));
        EXPECT_EQ(c.stderr_text, testing::internal::GetCapturedStderr());
    }
}

// Both commands take two downloads: the command block and then an empty one, logged as a bare DN.
// They look the same on all three dialects.
TEST(AtmelCommands, ResetAndStart)
{
    for (const char* target : { "at89c5131", "at90usb1287", "at32uc3b0128" }) {
        SCOPED_TRACE(target);
        {
            Pedal pedal(target);
            ASSERT_TRUE(pedal.opened());
            EXPECT_EQ(0, atmel_reset(pedal.device()));
            EXPECT_EQ((Wire { "DN 04 03 00", "DN" }), wire());
        }
        {
            Pedal pedal(target);
            ASSERT_TRUE(pedal.opened());
            EXPECT_EQ(0, atmel_start_app(pedal.device()));
            EXPECT_EQ((Wire { "DN 04 03 01 00 00", "DN" }), wire());
        }
    }
    struct Case {
        Fault fault;
        int (*call)(dfu_device*);
        int expected;
    };
    // The result names the step that failed: -1 for the command block and -2 for the empty
    // download after it.
    const std::vector<Case> cases = {
        { { 1, FaultKind::Error, -19 }, atmel_reset, -1 },
        { { 2, FaultKind::Error, -19 }, atmel_reset, -2 },
        { { 1, FaultKind::Error, -19 }, atmel_start_app, -1 },
        { { 2, FaultKind::Error, -19 }, atmel_start_app, -2 },
    };
    for (const Case& c : cases) {
        Pedal pedal(with_faults("at32uc3b0128", { c.fault }));
        ASSERT_TRUE(pedal.opened());
        EXPECT_EQ(c.expected, c.call(pedal.device()));
    }
}

// Fuses are transferred as 32 bytes, each holding a single bit, with the lowest bit of a field at
// its lowest address. The test fills the simulated cells by hand and expects the read to put the
// fields together again.
TEST(AtmelFuses, ReadDecodesOneByteperBit)
{
    Pedal pedal("at32uc3b0128");
    ASSERT_TRUE(pedal.opened());
    // The lock value has its top bit set, so it would come back negative, and the comparison below
    // would fail, if it were held in a signed 16-bit field.
    const uint32_t lock = 0xA5C3, bodlevel = 0x2B;
    std::vector<uint8_t>& fuses = dfusim::fuses();
    // Asserted before the cells are filled, because the code below writes up to index 31.
    ASSERT_EQ(32u, fuses.size());
    for (int i = 0; i < 16; i++) {
        fuses[i] = (lock >> i) & 1;
    }
    fuses[16] = 1;
    // Cells 17 to 19 hold BOOTPROT, lowest bit first: 1, 0, 1 is 5. BODLEVEL follows in cells 20
    // to 25.
    fuses[17] = 1, fuses[18] = 0, fuses[19] = 1;
    for (int i = 0; i < 6; i++) {
        fuses[20 + i] = (bodlevel >> i) & 1;
    }
    fuses[26] = 1;
    // Cells 27 and 28 hold BODEN. The order matters here: 0, 1 is 2, and read the other way round
    // it would be 1.
    fuses[27] = 0, fuses[28] = 1;
    fuses[29] = 1, fuses[30] = 0, fuses[31] = 1;

    atmel_fuse_info info {};
    EXPECT_EQ(0, atmel_read_fuses(pedal.device(), &info));
    // All fuses come in one read of addresses 00 to 1F after the fuse unit is selected, not field
    // by field.
    EXPECT_EQ((Wire { "DN 06 03 00 03", "DN 03 00 00 00 00 1F", "UP 32" }), wire());
    EXPECT_EQ(0xA5C3, info.lock);
    EXPECT_EQ(1, info.epfl);
    EXPECT_EQ(5, info.bootprot);
    EXPECT_EQ(0x2B, info.bodlevel);
    EXPECT_EQ(1, info.bodhyst);
    EXPECT_EQ(2, info.boden);
    EXPECT_EQ(1, info.isp_bod_en);
    EXPECT_EQ(0, info.isp_io_cond_en);
    EXPECT_EQ(1, info.isp_force);
}

TEST(AtmelFuses, ReadFailures)
{
    struct Case {
        const char* name;
        dfusim::Config config;
        int expected;
        const char* stderr_text;
    };
    // A target that is not AVR32 is turned away with -1 and a message. The upload must bring all
    // 32 bytes; 31 are treated as a failed read.
    const std::vector<Case> cases = {
        { "not avr32", with_faults("at90usb1287", {}), -1, "target does not support fuse operation.\n" },
        { "unit selection", with_faults("at32uc3b0128", { { 1, FaultKind::Error, -19 } }), -3, "" },
        { "short upload", with_faults("at32uc3b0128", { { 3, FaultKind::ShortReply, 31 } }), -5, "" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pedal pedal(c.config);
        ASSERT_TRUE(pedal.opened());
        atmel_fuse_info info {};
        testing::internal::CaptureStderr();
        EXPECT_EQ(c.expected, atmel_read_fuses(pedal.device(), &info));
        EXPECT_EQ(c.stderr_text, testing::internal::GetCapturedStderr());
        // -1 is the refusal by target type, decided before any transfer.
        if (-1 == c.expected) {
            EXPECT_TRUE(wire().empty());
        }
    }
}

// Follows a fuse write from the value through the message on the wire into the simulated cells,
// then reads two fields back.
TEST(AtmelFuses, WritesOneCellPerBitAndReadsBack)
{
    struct Case {
        const char* name;
        uint8_t selector;
        uint32_t value;
        uint8_t address;
        std::vector<uint8_t> cells;
    };
    // Values are spread over cells from the lowest bit up and cut to the width of the field.
    // BOOTPROT 6 becomes 0, 1, 1; EPFL 3 keeps only its lowest bit, 1; ISP_FORCE 2 leaves 0. LOCK
    // fills 16 cells, starting with 1, 1, 0, 0 from the 3 at the end of 0xA5C3.
    const std::vector<Case> cases = {
        { "LOCK, high bits included", ATMEL_SET_FUSE_LOCK, 0xA5C3, 0,
          { 1, 1, 0, 0, 0, 0, 1, 1, 1, 0, 1, 0, 0, 1, 0, 1 } },
        { "EPFL", ATMEL_SET_FUSE_EPFL, 3, 16, { 1 } },
        { "BOOTPROT", ATMEL_SET_FUSE_BOOTPROT, 6, 17, { 0, 1, 1 } },
        { "ISP_IO_COND_EN", ATMEL_SET_FUSE_ISP_IO_COND_EN, 1, 30, { 1 } },
        { "ISP_FORCE", ATMEL_SET_FUSE_ISP_FORCE, 2, 31, { 0 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pedal pedal("at32uc3b0128");
        ASSERT_TRUE(pedal.opened());
        EXPECT_EQ(0, atmel_set_fuse(pedal.device(), c.selector, c.value));
        const uint32_t last = c.address + c.cells.size() - 1;
        // The message has 64 bytes in front, then padding equal to the address modulo 64, the
        // cells, and 16 bytes at the end. For BOOTPROT at address 17 this is 64 + 17 + 3 + 16 =
        // 100.
        const size_t size = 64 + c.address % 64 + c.cells.size() + 16;
        EXPECT_EQ((Wire { "DN 06 03 00 03", "MSG " + std::to_string(size), "ST" }), wire());
        ASSERT_EQ(1u, messages().size());
        const std::vector<uint8_t> message = messages()[0];
        // The first six bytes give the command and the address range, whose last address is
        // inclusive: BOOTPROT covers 17 to 19.
        EXPECT_EQ((std::vector<uint8_t> { 0x01, 0x00, 0x00, c.address, 0x00, uint8_t(last) }),
                  std::vector<uint8_t>(message.begin(), message.begin() + 6));
        // Fuse addresses are below 64, so the padding equals the address and the cells begin at 64
        // plus the address.
        EXPECT_EQ(c.cells, std::vector<uint8_t>(message.begin() + 64 + c.address,
                                                message.begin() + 64 + c.address + c.cells.size()));
        EXPECT_TRUE(std::equal(c.cells.begin(), c.cells.end(), dfusim::fuses().begin() + c.address));
    }
    // What was written reads back as the value.
    Pedal pedal("at32uc3b0128");
    ASSERT_TRUE(pedal.opened());
    // LOCK ends at cell 15 and BOOTPROT starts at 17, so reading both after two writes also shows
    // that the second left the first alone.
    ASSERT_EQ(0, atmel_set_fuse(pedal.device(), ATMEL_SET_FUSE_LOCK, 0xFF01));
    ASSERT_EQ(0, atmel_set_fuse(pedal.device(), ATMEL_SET_FUSE_BOOTPROT, 5));
    atmel_fuse_info info {};
    ASSERT_EQ(0, atmel_read_fuses(pedal.device(), &info));
    EXPECT_EQ(0xFF01, info.lock);
    EXPECT_EQ(5, info.bootprot);
}

// Covers writes that are turned down by selector first, then those that fail by target, transfer
// or chip status.
TEST(AtmelFuses, RefusedWrites)
{
    struct Case {
        uint8_t selector;
        const char* name;
        int expected;
    };
    // The four brown-out fields are known but refused with -1; an unknown selector gives -2.
    const std::vector<Case> cases = {
        { ATMEL_SET_FUSE_BODLEVEL, "BODLEVEL", -1 },
        { ATMEL_SET_FUSE_BODHYST, "BODHYST", -1 },
        { ATMEL_SET_FUSE_BODEN, "BODEN", -1 },
        { ATMEL_SET_FUSE_ISP_BOD_EN, "ISP_BOD_EN", -1 },
        { 9, nullptr, -2 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.selector));
        Pedal pedal("at32uc3b0128");
        ASSERT_TRUE(pedal.opened());
        const std::vector<uint8_t> before = dfusim::fuses();
        // At this level the refusal is reported twice: as a debug line with a file and line
        // prefix, and as a plain sentence. Both are looked for below.
        debug_level = 51;
        testing::internal::CaptureStderr();
        EXPECT_EQ(c.expected, atmel_set_fuse(pedal.device(), c.selector, 1));
        const std::string err = testing::internal::GetCapturedStderr();
        // The level is global, and other tests compare stderr exactly, so it has to go back to 0
        // before the next one runs.
        debug_level = 0;
        if (c.name) {
            const std::string sentence = std::string("Setting ") + c.name + " can break your chip. Operation not performed";
            EXPECT_NE(std::string::npos, err.find(": " + sentence + "\n"));
            EXPECT_NE(std::string::npos, err.find(": Rebuild with the SUPPORT_SET_BOD_FUSES #define "
                                                  "enabled if you really want to do this.\n"));
            EXPECT_NE(std::string::npos, err.find("\n" + sentence + ".\n"));
        } else {
            EXPECT_NE(std::string::npos, err.find(": Fuse bits unrecognized\n"));
            EXPECT_NE(std::string::npos, err.find("\nFuse bits unrecognized.\n"));
        }
        // The fuse unit is selected before the selector is judged, so a refused write still leaves
        // this one transfer, but no message block and no changed cell.
        EXPECT_EQ((Wire { "DN 06 03 00 03" }), wire());
        EXPECT_EQ(before, dfusim::fuses());
    }
    struct Fail {
        const char* name;
        dfusim::Config config;
        int expected;
    };
    dfusim::Config protect;
    protect.writeProtected = true;
    // Transfers of a fuse write are 1 unit selection, 2 message, 3 status. A bad status gives -6
    // whether it comes from the fault or from a protected chip.
    const std::vector<Fail> fails = {
        { "not avr32", with_faults("at89c5131", {}), -1 },
        { "unit selection", with_faults("at32uc3b0128", { { 1, FaultKind::Error, -19 } }), -3 },
        { "block refused", with_faults("at32uc3b0128", { { 3, FaultKind::StatusNotOk, 3 } }), -6 },
        { "write-protected chip", protect, -6 },
    };
    for (const Fail& c : fails) {
        SCOPED_TRACE(c.name);
        Pedal pedal(c.config);
        ASSERT_TRUE(pedal.opened());
        testing::internal::CaptureStderr();
        EXPECT_EQ(c.expected, atmel_set_fuse(pedal.device(), ATMEL_SET_FUSE_EPFL, 1));
        testing::internal::GetCapturedStderr();
    }
}

// Pins the text of the debug traces, including how arguments are formatted: addresses in hex or
// decimal, flags as true or false.
TEST(AtmelDiagnostics, EntryTracesAtLevel55)
{
    // Static, because the calls in the table are plain function pointers: their lambdas may not
    // capture, but they can use objects with static storage.
    static uint8_t bytes[16];
    static int16_t cells[512];
    static atmel_fuse_info fuses;
    struct Case {
        const char* name;
        int (*call)(dfu_device*);
        void* buffer;                    // the second %p of the expected lines
        std::vector<const char*> lines;  // after "file:line: "
        const char* absent;
    };
    // In the block case 0x2001 prints as 8193, and the length 82 is 64 in front, 1 of padding
    // (0x2001 modulo 64), 1 data byte and 16 at the end. The last two entries have no expected
    // line, only a text that must not appear.
    const std::vector<Case> cases = {
        { "erase", [](dfu_device* d) { return atmel_erase_flash(d, 4); }, nullptr,
          { "atmel_erase_flash( %p, 4 )\n" }, nullptr },
        { "set config", [](dfu_device* d) { return atmel_set_config(d, 4, 0x7F); }, nullptr,
          { "atmel_set_config( %p, 4, 0x7f )\n" }, nullptr },
        { "select page", [](dfu_device* d) { return atmel_select_page(d, 3); }, nullptr,
          { "atmel_select_page( %p, 3 )\n" }, nullptr },
        { "unit", [](dfu_device* d) { return atmel_select_user(d); }, nullptr,
          { "atmel_select_user( %p )\n", "flash selected\n" }, nullptr },
        { "read", [](dfu_device* d) { return atmel_read_flash(d, 0x2000, 0x2010, bytes, 16, 0, 0); }, bytes,
          { "atmel_read_flash( %p, 0x00002000, 0x00002010, %p, 16, false )\n",
            "__atmel_read_page( %p, 8192, 8208, %p, false )\n" }, nullptr },
        { "blank check", [](dfu_device* d) { return atmel_blank_check(d, 0x2000, 0x7FFF); }, nullptr,
          { "atmel_blank_check( %p, 0x00002000, 0x00007fff )\n",
            "__atmel_blank_check_internal( %p, 0x00002000, 0x00007fff )\n" }, nullptr },
        { "block", [](dfu_device* d) { return atmel_flash_block(d, cells, 0x2001, 1, 1); }, cells,
          { "atmel_flash_block( %p, %p, 8193, 1, true )\n", "1 bytes to MCU 002001\n",
            "message length: 82\n" }, nullptr },
        { "walk", [](dfu_device* d) { return atmel_flash(d, cells, 0, 512, 512, 0); }, cells,
          { "atmel_flash( %p, %p, 0, 512, 512, false )\n" }, nullptr },
        { "user", [](dfu_device* d) { return atmel_user(d, cells, 512); }, cells,
          { "atmel_user( %p, %p, 512)\n" }, nullptr },
        { "avr32 identification reads trace only the page read",
          [](dfu_device* d) { return atmel_read_command(d, 4, 0); }, nullptr, {}, "atmel_read_command(" },
        { "fuse reads trace nothing of their own", [](dfu_device* d) { return atmel_read_fuses(d, &fuses); },
          nullptr, {}, "atmel_read_fuses(" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pedal pedal("at32uc3b0128");
        ASSERT_TRUE(pedal.opened());
        // Just above 55, so the entry traces are printed.
        debug_level = 56;
        testing::internal::CaptureStderr();
        c.call(pedal.device());
        const std::string err = testing::internal::GetCapturedStderr();
        debug_level = 0;
        for (const char* format : c.lines) {
            char line[200];
            // Both pointers are passed for every format. Those with fewer %p leave the rest
            // unused, which printf-style functions allow.
            std::snprintf(line, sizeof(line), format, static_cast<void*>(pedal.device()), c.buffer);
            EXPECT_NE(std::string::npos, err.find(std::string(": ") + line)) << line << "in:\n" << err;
        }
        if (c.absent) {
            EXPECT_EQ(std::string::npos, err.find(c.absent)) << err;
        }
    }
    // Level 51 shows findings but no entry traces.
    Pedal pedal("at32uc3b0128");
    ASSERT_TRUE(pedal.opened());
    // The same call is traced at a lower level: the finding "flash selected" must still be there,
    // the line with the function name and its arguments must not.
    debug_level = 51;
    testing::internal::CaptureStderr();
    atmel_select_flash(pedal.device());
    const std::string err = testing::internal::GetCapturedStderr();
    debug_level = 0;
    EXPECT_NE(std::string::npos, err.find(": flash selected\n"));
    EXPECT_EQ(std::string::npos, err.find("atmel_select_flash("));
}
