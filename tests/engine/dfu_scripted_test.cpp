// DFU requests against a scripted control script: exact reply bytes and the transfer time-out,
// which the simulated pedal neither chooses freely nor records.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <usb.h>

#include "dfu/dfu.h"
#include "test_support.h"

namespace {

// These tests swap libusb's control transfer for a function that answers from one shared script. A
// test sets the reply bytes and the return value, calls a dfu_ function and checks what it made of
// the answer. In the other direction, the fake records the time-out and counts the calls. The
// fixture resets the script before each test, so nothing set or counted in one test reaches the
// next.
struct Scripted {
    std::vector<uint8_t> reply;
    int result = 0;
    int timeout = 0;
    int requesttype = 0;
    int request = 0;
    int calls = 0;
} script;

}  // namespace

// C linkage gives this definition the name that libusb's own function has, so the DFU code's calls
// land here.
extern "C" int usb_control_msg(usb_dev_handle*, int requesttype, int request, int, int, char* bytes, int size,
                               int timeout)
{
    script.calls++;
    script.timeout = timeout;
    script.requesttype = requesttype;
    script.request = request;
    // Bit 0x80 marks a device-to-host request. Only those get the reply, so a download's buffer
    // stays as it was. The byte count copied does not depend on the result, so a script can
    // deliver six bytes and report five.
    if ((requesttype & 0x80) && nullptr != bytes && !script.reply.empty())
        memcpy(bytes, script.reply.data(), std::min(script.reply.size(), static_cast<size_t>(size)));
    return script.result;
}

namespace {

class ScriptedDfu : public DebugLevelGuard {
protected:
    void SetUp() override
    {
        DebugLevelGuard::SetUp();
        script = Scripted();
    }
    // Any non-null handle will do: the scripted script never looks at it.
    dfu_device device = { reinterpret_cast<usb_dev_handle*>(&script), 0, DEVICE_AVR32 };
};

TEST_F(ScriptedDfu, StatusReplyDecoding)
{
    // The poll time-out is three bytes, lowest first: E8 03 00 gives 0x0003E8, or 1000. A short
    // reply returns -2, but results 0 and -110 return 0, so there only the presets, status 14 and
    // state 10, show that nothing was read.
    const struct {
        std::vector<uint8_t> reply;
        int result;
        int returned;
        uint8_t bStatus;
        uint32_t bwPollTimeout;
        uint8_t bState;
        uint8_t iString;
    } cases[] = {
        { { 0x00, 0xE8, 0x03, 0x00, 0x02, 0x00 }, 6, 0, 0, 1000, 2, 0 },
        { { 0x0E, 0x01, 0x02, 0x03, 0x0A, 0x07 }, 6, 0, 14, 0x030201, 10, 7 },
        { { 0x10, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF }, 6, 0, 16, 0xFFFFFF, 255, 255 },
        // Short, empty and failed replies keep the presets.
        { { 0x00, 0xE8, 0x03, 0x00, 0x02, 0x00 }, 5, -2, 14, 0, 10, 0 },
        { { 0x00, 0xE8, 0x03, 0x00, 0x02, 0x00 }, 1, -2, 14, 0, 10, 0 },
        { { 0x00, 0xE8, 0x03, 0x00, 0x02, 0x00 }, 0, 0, 14, 0, 10, 0 },
        { { 0x00, 0xE8, 0x03, 0x00, 0x02, 0x00 }, -110, 0, 14, 0, 10, 0 },
    };
    for (const auto& c : cases) {
        script.reply = c.reply;
        script.result = c.result;
        dfu_status status;
        // The fill makes a field that the call leaves unwritten show up as 0xA5 bytes, which no
        // row expects.
        memset(&status, 0xA5, sizeof(status));
        EXPECT_EQ(c.returned, dfu_get_status(&device, &status)) << c.result;
        EXPECT_EQ(c.bStatus, status.bStatus) << c.result;
        EXPECT_EQ(c.bwPollTimeout, status.bwPollTimeout) << c.result;
        EXPECT_EQ(c.bState, status.bState) << c.result;
        EXPECT_EQ(c.iString, status.iString) << c.result;
    }
}

TEST_F(ScriptedDfu, StatusReport)
{
    script.reply = { 0x00, 0xE8, 0x03, 0x00, 0x02, 0x00 };
    script.result = 6;
    debug_level = 101;
    dfu_status status;
    ::testing::internal::CaptureStderr();
    ASSERT_EQ(0, dfu_get_status(&device, &status));
    const std::string err = ::testing::internal::GetCapturedStderr();
    std::string stripped;  // the messages without their "file:line: " prefixes
    // The first ": " on a line ends the prefix, so the one inside "bStatus: OK" survives. The loop
    // relies on every message having a prefix and ending in a newline.
    for (size_t at = 0; at < err.size();) {
        const size_t end = err.find('\n', at);
        const std::string line = err.substr(at, end - at + 1);
        const size_t colon = line.find(": ");
        stripped += line.substr(colon + 2);
        at = end + 1;
    }
    EXPECT_EQ("==============================\n"
              "status->bStatus: OK (0x00)\n"
              "status->bwPollTimeout: 0x03e8\n"
              "status->bState: dfuIDLE (0x02)\n"
              "status->iString: 0x00\n"
              "------------------------------\n",
              stripped);
}

TEST_F(ScriptedDfu, GetStateReadsASignedByte)
{
    // Byte 0xFF comes back as -1, not 255. With result 0 the state is 0 although the fake
    // delivered 0x02, and a negative result is returned unchanged.
    const struct {
        std::vector<uint8_t> reply;
        int result;
        int state;
    } cases[] = { { { 0x09 }, 1, 9 }, { { 0xFF }, 1, -1 }, { { 0x02 }, 0, 0 }, { { 0x02 }, -32, -32 } };
    for (const auto& c : cases) {
        script.reply = c.reply;
        script.result = c.result;
        EXPECT_EQ(c.state, dfu_get_state(&device)) << c.result;
    }
}

TEST_F(ScriptedDfu, EveryRequestWaitsTenSeconds)
{
    uint8_t data[2] = { 1, 2 };
    dfu_status status;
    dfu_detach(&device, 1000);
    EXPECT_EQ(10000, script.timeout);
    // Cleared before each further request, or the 10000 left by the previous one would pass for
    // this one's.
    script.timeout = 0;
    dfu_download(&device, 2, data);
    EXPECT_EQ(10000, script.timeout);
    script.timeout = 0;
    dfu_upload(&device, 2, data);
    EXPECT_EQ(10000, script.timeout);
    script.timeout = 0;
    dfu_get_status(&device, &status);
    EXPECT_EQ(10000, script.timeout);
    script.timeout = 0;
    dfu_clear_status(&device);
    EXPECT_EQ(10000, script.timeout);
    script.timeout = 0;
    dfu_get_state(&device);
    EXPECT_EQ(10000, script.timeout);
    script.timeout = 0;
    dfu_abort(&device);
    EXPECT_EQ(10000, script.timeout);
    // Seven functions were called once each, so none of them added a transfer of its own.
    EXPECT_EQ(7, script.calls);
}

TEST_F(ScriptedDfu, BlockCounterWrapsAfter65536Transfers)
{
    uint8_t data[1] = { 0 };
    script.result = 1;
    dfu_block_counter = 0;
    // 65536 steps take the counter through the whole 16-bit range and back to 0. The upload then
    // moves it to 1, which shows that both directions share it.
    for (int i = 0; i < 65536; i++)
        dfu_download(&device, 1, data);
    EXPECT_EQ(0, dfu_block_counter);
    dfu_upload(&device, 1, data);
    EXPECT_EQ(1, dfu_block_counter);
}

}  // namespace
