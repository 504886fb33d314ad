// The programming message, byte for byte, and how a block's failures come back.
#include <gtest/gtest.h>

#include "pedal.h"

namespace {

using Bytes = std::vector<uint8_t>;

// These 16 bytes close every expected message and count towards its length, so ten data bytes on a
// 32-byte header make 32 + 10 + 16 = 58.
const Bytes footer = { 0x00, 0x00, 0x00, 0x00, 0x10, 0x44, 0x46, 0x55,
                       0x01, 0x10, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF };

// header (6 bytes) + zeros up to the header size + padding + data + footer
Bytes message(const Bytes& head, const size_t header_size, const size_t padding, const Bytes& data)
{
    Bytes out = head;
    // Growing the six given bytes fills the rest of the header and the padding with zeros in one
    // step. For header size 64 and padding 1, the data starts at offset 65.
    out.resize(header_size + padding, 0x00);
    out.insert(out.end(), data.begin(), data.end());
    out.insert(out.end(), footer.begin(), footer.end());
    return out;
}

struct BlockCase {
    const char* name;
    const char* target;
    std::vector<int16_t> cells;
    uint32_t address;
    int eeprom;
    Bytes expected;
};

std::vector<int16_t> ramp(const size_t size, const int16_t hole_every = 0)
{
    std::vector<int16_t> cells(size);
    for (size_t i = 0; i < size; i++) {
        // Testing hole_every first keeps the default 0 from reaching the modulo. With 7, cells 0,
        // 7, 14 and so on become holes; the others count up and wrap to 0 at 256.
        cells[i] = (hole_every && 0 == i % hole_every) ? -1 : static_cast<int16_t>(i & 0xFF);
    }
    return cells;
}

Bytes low_bytes(const std::vector<int16_t>& cells)
{
    Bytes out;
    for (const int16_t cell : cells) {
        // A hole is -1, so its low byte is 0xFF, the value expected on the wire.
        out.push_back(static_cast<uint8_t>(cell & 0xFF));
    }
    return out;
}

}  // namespace

TEST(AtmelMessage, BlocksGoOutByteForByte)
{
    const std::vector<int16_t> ten = ramp(10);
    // Holes are sent as 0xFF; a cell's high byte is never looked at.
    const std::vector<int16_t> user = ramp(512, 7);
    // Padding puts the data at the same offset modulo 64 as its address: for 0x1203F it is 63, so
    // data starts at 64 + 63 = 127, and 127 modulo 64 is 63 again. The header holds only 0x203F,
    // the low 16 bits. The last address is inclusive, so ten bytes from 0x0100 end at 0x0109.
    const std::vector<BlockCase> cases = {
        { "avr32 one byte at 0x2001: header 64, one padding byte, 82 bytes", "at32uc3b0128",
          { 0xAB }, 0x2001, 0,
          message({ 0x01, 0x00, 0x20, 0x01, 0x20, 0x01 }, 64, 1, { 0xAB }) },
        { "avr 10 bytes at 0x0100: header 32, no padding, 58 bytes", "at90usb1287", ten, 0x0100, 0,
          message({ 0x01, 0x00, 0x01, 0x00, 0x01, 0x09 }, 32, 0, low_bytes(ten)) },
        { "eeprom sets header byte 1", "at90usb1287", ten, 0x0100, 1,
          message({ 0x01, 0x01, 0x01, 0x00, 0x01, 0x09 }, 32, 0, low_bytes(ten)) },
        { "8051 header 32", "at89c5131", { 0x12, 0x34 }, 0x7FFE, 0,
          message({ 0x01, 0x00, 0x7F, 0xFE, 0x7F, 0xFF }, 32, 0, { 0x12, 0x34 }) },
        { "avr32 512 bytes at 0x2000: 592 bytes, holes as 0xFF", "at32uc3b0128", user, 0x2000, 0,
          message({ 0x01, 0x00, 0x20, 0x00, 0x21, 0xFF }, 64, 0, low_bytes(user)) },
        { "avr32 only the in-page offset reaches the header", "at32uc3b0128", { 0x5A, 0x5B },
          0x1203F, 0, message({ 0x01, 0x00, 0x20, 0x3F, 0x20, 0x40 }, 64, 63, { 0x5A, 0x5B }) },
    };
    for (const BlockCase& c : cases) {
        SCOPED_TRACE(c.name);
        Pedal pedal(c.target);
        ASSERT_TRUE(pedal.opened());
        std::vector<int16_t> cells = c.cells;
        EXPECT_EQ(static_cast<int>(cells.size()),
                  atmel_flash_block(pedal.device(), cells.data(), c.address,
                                    static_cast<uint32_t>(cells.size()), c.eeprom));
        // One download and one status read are the whole exchange. No page is selected here, so a
        // caller such as atmel_flash must do that beforehand.
        EXPECT_EQ((std::vector<std::string> { "MSG " + std::to_string(c.expected.size()), "ST" }),
                  wire());
        ASSERT_EQ(1u, messages().size());
        EXPECT_EQ(c.expected, messages()[0]);
    }
}

TEST(AtmelMessage, TheChipStoresTheBlockWhereItsAddressSays)
{
    Pedal pedal("at32uc3b0128");
    ASSERT_TRUE(pedal.opened());
    std::vector<int16_t> cells = { 0x11, 0x22, 0x33 };
    ASSERT_EQ(3, atmel_flash_block(pedal.device(), cells.data(), 0x2001, 3, 0));
    // The message for 0x2001 has one zero byte of padding in front of the data. Finding 0xFF at
    // 0x2000 shows that this byte was not programmed as data.
    EXPECT_EQ(0xFF, dfusim::flash()[0x2000]);
    EXPECT_EQ(0x11, dfusim::flash()[0x2001]);
    EXPECT_EQ(0x22, dfusim::flash()[0x2002]);
    EXPECT_EQ(0x33, dfusim::flash()[0x2003]);
    EXPECT_EQ(0xFF, dfusim::flash()[0x2004]);
}

TEST(AtmelMessage, RefusedBlocksSendNothing)
{
    Pedal pedal("at32uc3b0128");
    ASSERT_TRUE(pedal.opened());
    std::vector<int16_t> cells = ramp(1025);
    // The limit is 1024 cells, one less than this.
    EXPECT_EQ(-1, atmel_flash_block(pedal.device(), cells.data(), 0x2000, 1025, 0));
    EXPECT_EQ(-1, atmel_flash_block(pedal.device(), nullptr, 0x2000, 10, 0));
    EXPECT_EQ(-1, atmel_flash_block(pedal.device(), cells.data(), 0x2000, 0, 0));
    EXPECT_EQ(-1, atmel_flash_block(nullptr, cells.data(), 0x2000, 10, 0));
    EXPECT_TRUE(wire().empty());
    // The largest block still fits the message buffer at the worst alignment.
    EXPECT_EQ(1024, atmel_flash_block(pedal.device(), cells.data(), 0x203F, 1024, 0));
    EXPECT_EQ((std::vector<std::string> { "MSG 1167", "ST" }), wire());
}

TEST(AtmelMessage, FailuresOfTheTransferOrTheStatus)
{
    struct Case {
        const char* name;
        dfusim::Fault fault;
        int expected;
        std::vector<std::string> wire;
        const char* stderr_text;
    };
    // Transfer 1 is the download and transfer 2 the status read. Any trouble with the download
    // returns -2, but only a stall makes the code read the status and clear it; after another
    // error or a short count nothing more is sent. A status reply that is too short gives -3, and
    // a complete one that reports an error gives -4.
    const std::vector<Case> cases = {
        { "stall: status read and cleared, no protection claimed", { 1, dfusim::FaultKind::Stall, 0 },
          -2, { "MSG 82 !-32", "ST", "CLR" }, "" },
        { "other transfer error", { 1, dfusim::FaultKind::Error, -19 }, -2, { "MSG 82 !-19" }, "" },
        { "short download", { 1, dfusim::FaultKind::ShortReply, 40 }, -2, { "MSG 82" }, "" },
        { "short status reply", { 2, dfusim::FaultKind::ShortReply, 4 }, -3, { "MSG 82", "ST" },
          "" },
        { "status not OK", { 2, dfusim::FaultKind::StatusNotOk, 6 }, -4, { "MSG 82", "ST" }, "" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dfusim::Config config;
        config.faults = { c.fault };
        // The faults must be in the config before the device is opened. Each case opens its own
        // device, so numbering starts again at 1 and the log holds one exchange.
        Pedal pedal(config);
        ASSERT_TRUE(pedal.opened());
        std::vector<int16_t> cells = { 0xAB };
        testing::internal::CaptureStderr();
        EXPECT_EQ(c.expected, atmel_flash_block(pedal.device(), cells.data(), 0x2001, 1, 0));
        EXPECT_EQ(c.stderr_text, testing::internal::GetCapturedStderr());
        EXPECT_EQ(c.wire, wire());
    }
}
