// The image walk: which blocks go out for an image, and what the chip holds afterwards.
#include <algorithm>

#include <gtest/gtest.h>

#include "pedal.h"

namespace {

using Wire = std::vector<std::string>;

struct Span {
    // The end is exclusive, so { 0x2001, 0x2002 } is one byte. The ranges returned by
    // block_ranges() include their last address, so the same byte shows there as { 0x2001, 0x2001
    // }.
    uint32_t first, last;  // [first, last)
};

std::vector<int16_t> image(const size_t size, const std::vector<Span>& runs)
{
    std::vector<int16_t> cells = holes(size);
    for (const Span& run : runs) {
        for (uint32_t i = run.first; i < run.last; i++) {
            // i * 13 alone would repeat every 256 cells, so the i >> 8 term shifts the pattern
            // from one 256-byte stretch to the next and data stored 0x100 too high or low shows
            // up. Cell 0x2001 gets 0x0D + 0x20 = 0x2D. The mask keeps values in 0..255, so a data
            // cell never looks like a hole, which is -1.
            cells[i] = static_cast<int16_t>((i * 13 + (i >> 8)) & 0xFF);
        }
    }
    return cells;
}

// Header bytes 2..5 of each programming message: first and last address of its block.
std::vector<std::pair<uint16_t, uint16_t>> block_ranges()
{
    std::vector<std::pair<uint16_t, uint16_t>> ranges;
    for (const std::vector<uint8_t>& m : messages()) {
        // Both addresses are big-endian and 16 bits wide, so they are offsets inside a 64 KB page:
        // a run at 0x12345 is reported as 0x2345. The page itself is visible only in the wire log.
        ranges.emplace_back(static_cast<uint16_t>(m[2] << 8 | m[3]), static_cast<uint16_t>(m[4] << 8 | m[5]));
    }
    return ranges;
}

}  // namespace

TEST(AtmelFlash, WalksRunsIntoBlocks)
{
    struct Case {
        const char* name;
        const char* target;
        std::vector<Span> runs;
        uint32_t start, end;
        Wire wire;
        std::vector<std::pair<uint16_t, uint16_t>> blocks;
    };
    // A message is header, padding, data and a 16-byte footer. On at32uc3b0128 the header is 64
    // bytes and the padding is the start address modulo 64, so one byte at 0x2001 gives 64 + 1 + 1
    // + 16 = 82. The other two targets use a 32-byte header without padding: ten bytes give 58. A
    // block carries at most 1024 bytes, so 2500 split into 1024, 1024 and 452. After a block in
    // page 1 the walk must select page 0 again, hence the trailing DN line.
    const std::vector<Case> cases = {
        { "one byte at 0x2001", "at32uc3b0128", { { 0x2001, 0x2002 } }, 0x2000, 0x20000,
          { "DN 06 03 00 00", "DN 06 03 01 00 00", "MSG 82", "ST" }, { { 0x2001, 0x2001 } } },
        { "a run across the 64 KB boundary", "at32uc3b0128", { { 0xFC00, 0x10400 } }, 0x2000, 0x20000,
          { "DN 06 03 00 00", "DN 06 03 01 00 00", "MSG 1104", "ST", "DN 06 03 01 00 01", "MSG 1104", "ST",
            "DN 06 03 01 00 00" },
          { { 0xFC00, 0xFFFF }, { 0x0000, 0x03FF } } },
        { "two runs with a hole", "at90usb1287", { { 0, 10 }, { 20, 30 } }, 0, 0x1E000,
          { "DN 06 03 00 00", "MSG 58", "ST", "MSG 58", "ST" }, { { 0, 9 }, { 20, 29 } } },
        { "2500 bytes", "at90usb1287", { { 0x100, 0x100 + 2500 } }, 0, 0x1E000,
          { "DN 06 03 00 00", "MSG 1072", "ST", "MSG 1072", "ST", "MSG 500", "ST" },
          { { 0x100, 0x4FF }, { 0x500, 0x8FF }, { 0x900, 0x900 + 451 } } },
        { "a run in page 1 only", "at90usb1287", { { 0x12345, 0x12347 } }, 0, 0x1E000,
          { "DN 06 03 00 00", "DN 06 03 00 01", "MSG 50", "ST", "DN 06 03 00 00" }, { { 0x2345, 0x2346 } } },
        { "bytes outside [start, end) are left alone", "at32uc3b0128", { { 0x1FF0, 0x2010 } }, 0x2000, 0x20000,
          { "DN 06 03 00 00", "DN 06 03 01 00 00", "MSG 96", "ST" }, { { 0x2000, 0x200F } } },
        { "8051: data at 5, the window becomes 128 cells", "at89c5131", { { 5, 6 } }, 0, 512,
          { "MSG 176", "ST" }, { { 0, 127 } } },
        { "8051: the window ending at the end is not prepared", "at89c5131", { { 200, 201 } }, 0, 256,
          { "MSG 49", "ST" }, { { 200, 200 } } },
        { "no byte cells at all", "at32uc3b0128", {}, 0x2000, 0x20000,
          { "DN 06 03 00 00", "DN 06 03 01 00 00" }, {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pedal pedal(c.target);
        ASSERT_TRUE(pedal.opened());
        const std::vector<uint8_t> before = dfusim::flash();
        std::vector<int16_t> cells = image(before.size(), c.runs);
        // On the 8051 target atmel_flash fills holes in the caller's buffer, so the untouched
        // image has to be saved before the call.
        const std::vector<int16_t> original = cells;

        const int sent = atmel_flash(pedal.device(), cells.data(), c.start, c.end, 128, 0);
        int expected = 0;
        for (const auto& block : c.blocks) {
            // Both ends belong to the block, hence the + 1. With no blocks the expected return
            // value is 0, which is success and not an error.
            expected += block.second - block.first + 1;
        }
        EXPECT_EQ(expected, sent);
        EXPECT_EQ(c.wire, wire());
        EXPECT_EQ(c.blocks, block_ranges());

        // The chip holds the image's bytes in [start, end); 8051 page fill writes zeros.
        const std::vector<uint8_t>& flash = dfusim::flash();
        for (uint32_t a = 0; a < flash.size(); a++) {
            const bool inside = a >= c.start && a < c.end;
            // The order matters: image data is checked first, then cells that were holes and
            // became 0 during the call. Whatever is left, including image data outside [start,
            // end), must still hold its earlier content.
            const uint8_t want = (inside && original[a] >= 0) ? static_cast<uint8_t>(original[a])
                               : (inside && cells[a] == 0)    ? 0x00
                                                              : before[a];
            if (flash[a] != want) {
                ADD_FAILURE() << "flash[0x" << std::hex << a << "] = " << int(flash[a]) << ", want " << int(want);
                break;
            }
        }
    }
}

TEST(AtmelFlash, PreparesWholeWindowsOnly)
{
    struct Case {
        const char* name;
        uint32_t size, page;
        std::vector<uint32_t> data;
        std::vector<Span> zeroed;  // holes that become 0
    };
    // A window is filled only if it contains data and ends before the buffer does. With 256 cells,
    // the window [128, 256) ends exactly at the size and keeps its holes; with 300 cells, the tail
    // starting at 256 is shorter than a window and keeps them too. Cells 127 and 128 are
    // neighbours but lie in different windows, so both windows are filled.
    const std::vector<Case> cases = {
        { "data in the first window", 512, 128, { 5 }, { { 0, 5 }, { 6, 128 } } },
        { "last full window untouched", 256, 128, { 200 }, {} },
        { "short tail untouched", 300, 128, { 290 }, {} },
        { "two windows", 512, 128, { 127, 128 }, { { 0, 127 }, { 129, 256 } } },
        { "page size 0 does nothing", 256, 0, { 5 }, {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int16_t> cells = holes(c.size);
        for (uint32_t a : c.data) {
            cells[a] = 0x42;
        }
        atmel_flash_prepair_buffer(cells.data(), c.size, c.page);
        for (uint32_t a = 0; a < c.size; a++) {
            bool zeroed = false;
            for (const Span& r : c.zeroed) {
                zeroed = zeroed || (a >= r.first && a < r.last);
            }
            const bool data = std::find(c.data.begin(), c.data.end(), a) != c.data.end();
            // Data must survive the fill, so it is tested before the zeroed ranges. Everything
            // else must still be -1, including windows that hold no data.
            ASSERT_EQ(data ? 0x42 : zeroed ? 0 : -1, cells[a]) << "cell " << a;
        }
    }
}

TEST(AtmelFlash, EepromBlocksCarryTheEepromFlag)
{
    Pedal pedal("at90usb1287");
    ASSERT_TRUE(pedal.opened());
    std::vector<int16_t> cells = image(4096, { { 0x10, 0x20 } });
    EXPECT_EQ(16, atmel_flash(pedal.device(), cells.data(), 0, 4096, 128, 1));
    ASSERT_EQ(1u, messages().size());
    // Header byte 1 is what tells an EEPROM block from a flash block; the flash messages carry
    // 0x00 there.
    EXPECT_EQ(0x01, messages()[0][1]);
    for (uint32_t a = 0x10; a < 0x20; a++) {
        EXPECT_EQ(cells[a], dfusim::eeprom()[a]);
    }
}

TEST(AtmelFlash, Failures)
{
    using dfusim::Fault;
    using dfusim::FaultKind;
    struct Case {
        const char* name;
        std::vector<Fault> faults;
        int expected;
        const char* stderr_text;
    };
    // Transfers for a run across the boundary: 1 unit, 2 page 0, 3 block, 4 status,
    // 5 page 1, 6 block, 7 status, 8 page 0.
    const std::vector<Case> cases = {
        { "unit selection", { { 1, FaultKind::Error, -19 } }, -2, "" },
        { "page 0", { { 2, FaultKind::Error, -19 } }, -3, "" },
        { "stalled block", { { 3, FaultKind::Stall, 0 } }, -4, "" },
        { "block status", { { 4, FaultKind::StatusNotOk, 6 } }, -4, "" },
        { "page 1", { { 5, FaultKind::Error, -19 } }, -3, "" },
        { "page 0 again", { { 8, FaultKind::Error, -19 } }, -5, "" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dfusim::Config config;
        config.faults = c.faults;
        Pedal pedal(config);
        ASSERT_TRUE(pedal.opened());
        std::vector<int16_t> cells = image(0x20000, { { 0xFF00, 0x10100 } });
        testing::internal::CaptureStderr();
        EXPECT_EQ(c.expected, atmel_flash(pedal.device(), cells.data(), 0x2000, 0x20000, 512, 0));
        EXPECT_EQ(c.stderr_text, testing::internal::GetCapturedStderr());
    }
    // Write protection gives the same -4 as an ordinary stall. The difference is in the stderr
    // text, so the cases above expect it to stay empty.
    dfusim::Config protect;
    protect.writeProtected = true;
    Pedal pedal(protect);
    ASSERT_TRUE(pedal.opened());
    std::vector<int16_t> cells = image(0x20000, { { 0x2000, 0x2010 } });
    testing::internal::CaptureStderr();
    EXPECT_EQ(-4, atmel_flash(pedal.device(), cells.data(), 0x2000, 0x20000, 512, 0));
    EXPECT_EQ("Device is write protected.\n", testing::internal::GetCapturedStderr());
    // The download stalls with -32, then the status is read and cleared. The walk ends there,
    // without selecting a page again.
    EXPECT_EQ((Wire { "DN 06 03 00 00", "DN 06 03 01 00 00", "MSG 96 !-32", "ST", "CLR" }), wire());
    EXPECT_EQ(0xFF, dfusim::flash()[0x2000]);
    dfusim::clearLog();

    EXPECT_EQ(-1, atmel_flash(pedal.device(), nullptr, 0x2000, 0x20000, 512, 0));
    // An empty range, with start equal to end, is refused in the same way as a null buffer.
    EXPECT_EQ(-1, atmel_flash(pedal.device(), cells.data(), 0x2000, 0x2000, 512, 0));
}

TEST(AtmelFlash, UserPageGoesOutAsOneBlock)
{
    Pedal pedal("at32uc3b0128");
    ASSERT_TRUE(pedal.opened());
    std::vector<int16_t> cells = image(512, { { 0, 100 }, { 200, 512 } });
    // Success is 0 here, not the number of bytes as with atmel_flash. The hole at 100..199 does
    // not split the page: all 512 cells go out in one message of 64 + 512 + 16 = 592 bytes.
    EXPECT_EQ(0, atmel_user(pedal.device(), cells.data(), 512));
    EXPECT_EQ((Wire { "DN 06 03 00 06", "MSG 592", "ST" }), wire());
    ASSERT_EQ(1u, messages().size());
    const std::vector<uint8_t> m = messages()[0];
    EXPECT_EQ((std::vector<uint8_t> { 0x01, 0x00, 0x00, 0x00, 0x01, 0xFF }),
              std::vector<uint8_t>(m.begin(), m.begin() + 6));
    // Address 0 needs no padding, so data starts right after the 64-byte header and cell 150 sits
    // at 64 + 150.
    EXPECT_EQ(0xFF, m[64 + 150]);  // a hole
    for (uint32_t a = 0; a < 512; a++) {
        ASSERT_EQ(static_cast<uint8_t>(cells[a]), dfusim::userPage()[a]) << a;
    }
    EXPECT_EQ(0x00, m[64 + 512 + 3]);  // footer follows the data directly
    EXPECT_EQ(0x10, m[64 + 512 + 4]);
}

TEST(AtmelFlash, UserPageRefusals)
{
    Pedal pedal("at32uc3b0128");
    ASSERT_TRUE(pedal.opened());
    std::vector<int16_t> none = holes(2048);
    EXPECT_EQ(-1, atmel_user(pedal.device(), nullptr, 512));
    EXPECT_EQ(-1, atmel_user(pedal.device(), none.data(), 0));
    EXPECT_TRUE(wire().empty());
    // This size passes the first checks and fails only at the block limit of 1024, after the unit
    // has been selected. That is why one DN line is in the log, while the two refusals above leave
    // it empty.
    EXPECT_EQ(-4, atmel_user(pedal.device(), none.data(), 1025));
    EXPECT_EQ((Wire { "DN 06 03 00 06" }), wire());
}
