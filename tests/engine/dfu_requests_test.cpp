/*
 * Checks the DFU request functions in both directions: the control transfer each one puts on the
 * wire, and the result, decoded reply and messages that come back. The fixture opens a pedal
 * without going through discovery and starts with an empty log, so what a test finds in the log is
 * its own traffic. Failures are provoked by reopening the pedal with a list of faults keyed to
 * transfer numbers. Two globals are shared with the code under test: debug_level, which decides
 * what is printed, and dfu_block_counter, which numbers downloads and uploads. A test that depends
 * on either sets it first.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "device_support.h"

namespace {

// Every test starts with a claimed pedal that has no faults; the ones that need a failure replace
// it through withFaults().
class DfuRequests : public SimulatedPedal {
protected:
    void SetUp() override
    {
        // The base class comes first because it initialises libusb, which the bus scan in
        // configure() relies on. The scan in turn has to precede openDirectly(), which looks the
        // pedal up on the bus.
        SimulatedPedal::SetUp();
        configure(dfusim::Config());
        openDirectly();
    }

    // Reconfigures with faults and opens again; the faults count transfers from the open.
    void withFaults(const std::vector<dfusim::Fault>& faults)
    {
        // The old handle is released before the simulator is set up anew and the bus scanned
        // again.
        closeDevice();
        dfusim::Config config;
        config.faults = faults;
        configure(config);
        openDirectly();
        // An empty log confirms that opening left no entry, so fault number 1 strikes the first
        // request the test makes.
        ASSERT_TRUE(dfusim::transferLog().empty());
    }
};

// Calls each request function once and compares every field of the transfer with the expected
// setup values.
TEST_F(DfuRequests, EachRequestOnTheWire)
{
    uint8_t select_flash[] = { 0x06, 0x03, 0x00, 0x00 };
    uint8_t upload_buffer[16] = { 0 };
    dfu_status status;
    const uint16_t iface = static_cast<uint16_t>(device.interface);

    // The order of the rows matters: both downloads and the upload draw their wValue from the
    // shared block counter and expect 65534, 65535 and 0 in turn.
    const struct {
        const char* name;
        // Wrapped in a function so that the request is sent inside the loop, after the log has
        // been cleared for its row.
        std::function<int()> call;
        uint8_t type, request;
        uint16_t value, length;
        std::vector<uint8_t> data;  // checked for OUT transfers
    } cases[] = {
        { "detach", [&] { return dfu_detach(&device, 1000); }, 0x21, 0, 1000, 0, {} },
        { "download", [&] { return dfu_download(&device, 4, select_flash); }, 0x21, 1, 65534, 4,
          { 0x06, 0x03, 0x00, 0x00 } },
        { "empty download", [&] { return dfu_download(&device, 0, nullptr); }, 0x21, 1, 65535, 0, {} },
        { "upload", [&] { return dfu_upload(&device, 16, upload_buffer); }, 0xA1, 2, 0, 16, {} },
        { "get status", [&] { return dfu_get_status(&device, &status); }, 0xA1, 3, 0, 6, {} },
        { "clear status", [&] { return dfu_clear_status(&device); }, 0x21, 4, 0, 0, {} },
        { "get state", [&] { return dfu_get_state(&device); }, 0xA1, 5, 0, 1, {} },
        { "abort", [&] { return dfu_abort(&device); }, 0x21, 6, 0, 0, {} },
    };

    // Starts near the top so that the wrap to 0 shows, shared by downloads and uploads.
    dfu_block_counter = 65534;
    for (const auto& c : cases) {
        dfusim::clearLog();
        const int result = c.call();
        const std::vector<dfusim::LogEntry>& log = dfusim::transferLog();
        ASSERT_EQ(1u, log.size()) << c.name;
        const dfusim::LogEntry& e = log.front();
        EXPECT_EQ(c.type, e.bmRequestType) << c.name;
        EXPECT_EQ(c.request, e.bRequest) << c.name;
        EXPECT_EQ(c.value, e.wValue) << c.name;
        EXPECT_EQ(iface, e.wIndex) << c.name;
        EXPECT_EQ(c.length, e.wLength) << c.name;
        // Bit 0x80 of the request type marks a transfer towards the host: 0xA1 has it, 0x21 does
        // not. Only outgoing data is known in advance; a reply is the simulator's to choose.
        if (0 == (c.type & 0x80)) {
            EXPECT_EQ(c.data, e.data) << c.name;
        }
        // Requests pass the transfer result up, except the two that decode a reply.
        int expected = e.result;
        // For a status request, 6 bytes give 0 and a shorter reply, such as 4 bytes, gives -2. An
        // empty or failed transfer also gives 0, and the status record then tells of the error. A
        // state request returns the reply byte itself, or the transfer result if no byte came.
        if (DFU_GETSTATUS == c.request)
            expected = (6 == e.result) ? 0 : ((e.result > 0) ? -2 : 0);
        else if ((DFU_GETSTATE == c.request) && (e.result >= 1))
            expected = static_cast<int8_t>(e.data.at(0));
        EXPECT_EQ(expected, result) << c.name;
    }
    // Three block transfers moved the 16-bit counter from 65534 through 65535 and 0 to 1. The
    // other five requests left it alone.
    EXPECT_EQ(1, dfu_block_counter);
}

TEST_F(DfuRequests, UploadFillsTheCallersBuffer)
{
    // Read the first 16 bytes of flash: select flash, read command, then upload.
    uint8_t select_flash[] = { 0x06, 0x03, 0x00, 0x00 };
    // The command ends in 0x000F, the last address wanted and not a length: 0 to 15 makes 16
    // bytes.
    uint8_t read[] = { 0x03, 0x00, 0x00, 0x00, 0x00, 0x0F };
    ASSERT_EQ(4, dfu_download(&device, 4, select_flash));
    ASSERT_EQ(6, dfu_download(&device, 6, read));
    // Drops the two downloads from the log so that its first entry is the upload.
    dfusim::clearLog();
    uint8_t buffer[16] = { 0 };
    const int got = dfu_upload(&device, 16, buffer);
    ASSERT_EQ(16, got);
    const dfusim::LogEntry& e = dfusim::transferLog().front();
    // The same bytes are compared in three places: the caller's buffer, the transfer and the
    // simulated flash.
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 16), e.data);
    EXPECT_EQ(std::vector<uint8_t>(dfusim::flash().begin(), dfusim::flash().begin() + 16), e.data);
}

// Arguments are checked before anything is sent. A missing or closed device gives -1, while a
// length that does not fit the data pointer has codes of its own, so a caller can tell the two
// apart.
TEST_F(DfuRequests, RefusedCallsSendNothing)
{
    uint8_t data[4] = { 1, 2, 3, 4 };
    dfu_status status;
    // A record with a null handle stands for a device that is not open.
    dfu_device closed = { nullptr, 0, DEVICE_AVR32 };

    const struct {
        const char* name;
        std::function<int()> call;
        int result;
        const char* report;
    } cases[] = {
        { "negative detach", [&] { return dfu_detach(&device, -1); }, -1, "Invalid parameter\n" },
        { "detach closed", [&] { return dfu_detach(&closed, 1000); }, -1, "Invalid parameter\n" },
        { "detach null", [&] { return dfu_detach(nullptr, 1000); }, -1, "Invalid parameter\n" },
        { "download closed", [&] { return dfu_download(&closed, 4, data); }, -1, "Invalid parameter\n" },
        { "download null", [&] { return dfu_download(nullptr, 4, data); }, -1, "Invalid parameter\n" },
        { "download no data", [&] { return dfu_download(&device, 4, nullptr); }, -2,
          "data was NULL, but length != 0\n" },
        { "download stray data", [&] { return dfu_download(&device, 0, data); }, -3,
          "data was not NULL, but length == 0\n" },
        { "upload closed", [&] { return dfu_upload(&closed, 4, data); }, -1, "Invalid parameter\n" },
        { "upload empty", [&] { return dfu_upload(&device, 0, data); }, -2, "data was NULL, or length is 0\n" },
        { "upload no buffer", [&] { return dfu_upload(&device, 4, nullptr); }, -2,
          "data was NULL, or length is 0\n" },
        { "status closed", [&] { return dfu_get_status(&closed, &status); }, -1, "Invalid parameter\n" },
        { "status no record", [&] { return dfu_get_status(&device, nullptr); }, -1, "Invalid parameter\n" },
        { "clear closed", [&] { return dfu_clear_status(&closed); }, -1, "Invalid parameter\n" },
        { "state closed", [&] { return dfu_get_state(&closed); }, -1, "Invalid parameter\n" },
        { "abort closed", [&] { return dfu_abort(&closed); }, -1, "Invalid parameter\n" },
        { "abort null", [&] { return dfu_abort(nullptr); }, -1, "Invalid parameter\n" },
    };

    debug_level = 101;
    // An arbitrary value to compare with at the end: a refused download or upload must not use up
    // a block number, or the next real block would be sent with a gap.
    dfu_block_counter = 7;
    for (const auto& c : cases) {
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(c.result, c.call()) << c.name;
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_TRUE(contains(err, std::string(": ") + c.report)) << c.name << ": " << err;
    }
    EXPECT_TRUE(dfusim::transferLog().empty());
    EXPECT_EQ(7, dfu_block_counter);
}

TEST_F(DfuRequests, StatusReplyIsDecoded)
{
    debug_level = 101;
    dfu_status status;
    ::testing::internal::CaptureStderr();
    ASSERT_EQ(0, dfu_get_status(&device, &status));
    const std::string err = ::testing::internal::GetCapturedStderr();

    const dfusim::LogEntry& e = dfusim::transferLog().at(0);
    ASSERT_EQ(6, e.result);
    ASSERT_EQ(6u, e.data.size());
    EXPECT_EQ(e.data[0], status.bStatus);
    // The poll timeout is a 24-bit number with the low byte first: bytes 0x10, 0x01, 0x00 would
    // give 0x000110, which is 272.
    EXPECT_EQ(static_cast<uint32_t>(e.data[1] | (e.data[2] << 8) | (e.data[3] << 16)), status.bwPollTimeout);
    EXPECT_EQ(e.data[4], status.bState);
    EXPECT_EQ(e.data[5], status.iString);
    EXPECT_EQ(DFU_STATUS_OK, status.bStatus);
    EXPECT_EQ(STATE_DFU_IDLE, status.bState);

    char poll[64];
    // Built from the decoded value, so the test does not fix the timeout the simulator reports.
    snprintf(poll, sizeof(poll), "status->bwPollTimeout: 0x%04x\n", status.bwPollTimeout);
    const std::string lines[] = { "==============================\n", "status->bStatus: OK (0x00)\n", poll,
                                  "status->bState: dfuIDLE (0x02)\n", "status->iString: 0x00\n",
                                  "------------------------------\n" };
    size_t at = 0;
    for (const std::string& line : lines) {
        // Each search resumes where the last match left off, so the lines have to appear in this
        // order, though other output may stand between them.
        const size_t found = err.find(": " + line, at);
        ASSERT_NE(std::string::npos, found) << line << " in\n" << err;
        at = found + line.size();
    }
}

TEST_F(DfuRequests, ErrorStatusIsDecoded)
{
    // A stall leaves the bootloader in dfuERROR with a non-OK status.
    withFaults({ { 1, dfusim::FaultKind::Stall, 0 } });
    dfu_status status;
    // A stalled transfer returns -32, and the request passes that up unchanged.
    EXPECT_EQ(-32, dfu_clear_status(&device));
    ASSERT_EQ(0, dfu_get_status(&device, &status));
    // Entry 0 is the stalled clear request, so the status poll is entry 1.
    const dfusim::LogEntry& e = dfusim::transferLog().at(1);
    ASSERT_EQ(6, e.result);
    EXPECT_EQ(STATE_DFU_ERROR, status.bState);
    EXPECT_EQ(e.data[0], status.bStatus);
    EXPECT_NE(DFU_STATUS_OK, status.bStatus);
}

// Four bytes would already hold the status and the timeout, yet none of them is used: a reply
// counts as a whole or not at all.
TEST_F(DfuRequests, ShortStatusReplyKeepsThePresets)
{
    withFaults({ { 1, dfusim::FaultKind::ShortReply, 4 } });
    debug_level = 101;
    dfu_status status;
    // A pattern unlike any preset: a field the call failed to fill would still read 0x55 and fail
    // the checks below.
    memset(&status, 0x55, sizeof(status));
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(-2, dfu_get_status(&device, &status));
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(contains(err, ": result: 4\n")) << err;
    EXPECT_EQ(DFU_STATUS_ERROR_UNKNOWN, status.bStatus);
    EXPECT_EQ(STATE_DFU_ERROR, status.bState);
    EXPECT_EQ(0u, status.bwPollTimeout);
    EXPECT_EQ(0, status.iString);
}

// The call returns 0 although the transfer failed, so a caller has to look at the record too. It
// reads as dfuERROR with an unknown error, which discovery answers with a clear request, as it
// does a real dfuERROR.
TEST_F(DfuRequests, FailedStatusTransferLooksLikeAFailedDevice)
{
    withFaults({ { 1, dfusim::FaultKind::Error, -19 } });
    debug_level = 101;
    dfu_status status;
    // Zero is the code for an OK status, so a record left untouched would pass for a healthy
    // device.
    memset(&status, 0, sizeof(status));
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(0, dfu_get_status(&device, &status));
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(contains(err, ": -ENODEV: Device was removed 0xffffffed (-19)\n")) << err;
    EXPECT_EQ(DFU_STATUS_ERROR_UNKNOWN, status.bStatus);
    EXPECT_EQ(STATE_DFU_ERROR, status.bState);
}

TEST_F(DfuRequests, TransferErrorTexts)
{
    // EILSEQ differs between C libraries (84 on Linux, 42 with Windows'); the text follows it.
    char eilseq[64];
    // Where EILSEQ is 84 this gives 0xffffffac (-84): the hexadecimal form is the negative result
    // read as an unsigned 32-bit number.
    snprintf(eilseq, sizeof(eilseq), "-EILSEQ: CRC mismatch 0x%08x (%d)\n", static_cast<unsigned int>(-EILSEQ),
             -EILSEQ);
    const struct {
        int result;
        std::string text;
    } cases[] = {
        { -EILSEQ, eilseq },
        { -32, "-EPIPE: a) Babble detect or b) Endpoint stalled 0xffffffe0 (-32)\n" },
        { -22, "-EINVAL: ISO madness, if this happens: Log off and go home 0xffffffea (-22)\n" },
        { -19, "-ENODEV: Device was removed 0xffffffed (-19)\n" },
        { -18, "-EXDEV: ISO transfer only partially completed look at individual frame status for details "
               "0xffffffee (-18)\n" },
        { -2, "-ENOENT: URB was canceled by unlink_urb 0xfffffffe (-2)\n" },
        { -110, "Unknown error 0xffffff92 (-110)\n" },
#ifdef __linux__
        { -42, "Unknown error 0xffffffd6 (-42)\n" },  // ENOMSG here
#endif
#ifdef _WIN32
        // The Windows C library's numbers, written out.
        { -42, "-EILSEQ: CRC mismatch 0xffffffd6 (-42)\n" },
        { -84, "Unknown error 0xffffffac (-84)\n" },
#endif
        { -1, "Unknown error 0xffffffff (-1)\n" },
    };
    for (const auto& c : cases) {
        // The pedal is reopened for every row because the fault belongs to transfer 1, and the
        // count starts again only with a new configuration.
        withFaults({ { 1, dfusim::FaultKind::Error, c.result } });
        debug_level = 101;
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(c.result, dfu_abort(&device)) << c.result;
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_TRUE(contains(err, ": " + c.text)) << err;

        // Below the threshold the same failure is silent.
        ::testing::internal::CaptureStderr();
        debug_level = 100;
        // Calls the reporting function directly, so the limit is tested without another transfer:
        // 101 prints and 100 does not.
        dfu_msg_response_output("dfu_abort", c.result);
        EXPECT_EQ("", ::testing::internal::GetCapturedStderr());
    }

    // Only negative results are errors. 0 and a byte count such as 6 print nothing, however high
    // the level.
    debug_level = 1000;
    ::testing::internal::CaptureStderr();
    dfu_msg_response_output("dfu_abort", 0);
    dfu_msg_response_output("dfu_abort", 6);
    EXPECT_EQ("", ::testing::internal::GetCapturedStderr());
}

// The dump needs a level strictly above 300, so 300 itself is silent and 301 prints one line for
// each byte.
TEST_F(DfuRequests, DownloadByteDumpAboveThreeHundred)
{
    uint8_t data[] = { 0x06, 0x03, 0xA0 };
    const struct {
        int threshold;
        bool dumped;
    } cases[] = { { 300, false }, { 301, true } };
    for (const auto& c : cases) {
        debug_level = c.threshold;
        ::testing::internal::CaptureStderr();
        dfu_download(&device, 3, data);
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(c.dumped, contains(err, ": Message: m[0] = 0x06\n")) << err;
        EXPECT_EQ(c.dumped, contains(err, ": Message: m[1] = 0x03\n")) << err;
        EXPECT_EQ(c.dumped, contains(err, ": Message: m[2] = 0xa0\n")) << err;
        // Three bytes are sent, so the last index is 2; a fourth line would mean a read past the
        // caller's data.
        EXPECT_FALSE(contains(err, "m[3]"));
    }
}

TEST_F(DfuRequests, TraceLinesAtTwoHundred)
{
    debug_level = 201;
    ::testing::internal::CaptureStderr();
    dfu_abort(&device);
    dfu_detach(&device, 5);
    std::string err = ::testing::internal::GetCapturedStderr();
    // The device as the C library prints a pointer (glibc with 0x, Windows without).
    char pointer[64];
    // Formatted by the same C library as the trace itself, so the two spellings of the address
    // agree.
    snprintf(pointer, sizeof pointer, "%p", static_cast<void*>(&device));
    EXPECT_TRUE(contains(err, std::string(": dfu_abort( ") + pointer + " )\n")) << err;
    EXPECT_TRUE(contains(err, std::string(": dfu_detach( ") + pointer + ", 5 )\n")) << err;

    debug_level = 200;
    ::testing::internal::CaptureStderr();
    dfu_abort(&device);
    err = ::testing::internal::GetCapturedStderr();
    // Only the trace line is ruled out, not all output: messages with a lower threshold may still
    // appear at 200.
    EXPECT_FALSE(contains(err, "dfu_abort(")) << err;
}

// State and error share one return value. They cannot be confused, because state codes start at 0
// and transfer errors are negative.
TEST_F(DfuRequests, GetStateReturnsTheReplyByte)
{
    EXPECT_EQ(STATE_DFU_IDLE, dfu_get_state(&device));

    withFaults({ { 1, dfusim::FaultKind::Error, -32 } });
    EXPECT_EQ(-32, dfu_get_state(&device));
}

TEST(DfuNames, StatesAndStatuses)
{
    // The position in the list is the state's code, so dfuIDLE is 2 and dfuERROR is 10. Changing
    // the order would change the meaning.
    const char* states[] = { "appIDLE", "appDETACH", "dfuIDLE", "dfuDNLOAD-SYNC", "dfuDNBUSY",
                             "dfuDNLOAD-IDLE", "dfuMANIFEST-SYNC", "dfuMANIFEST", "dfuMANIFEST-WAIT-RESET",
                             "dfuUPLOAD-IDLE", "dfuERROR" };
    for (int i = 0; i < 11; i++)
        EXPECT_STREQ(states[i], dfu_state_name(i));
    // Takes in the first code past the end, 11, and both a negative and a very large one: each
    // must give the fallback text and not index outside the table.
    for (int i : { 11, 255, -1, 1 << 20 })
        EXPECT_STREQ("unknown state", dfu_state_name(i));

    // Ordered by code as well, from OK at 0 to errSTALLEDPKT at 15, which makes 16 the first
    // unknown status.
    const char* statuses[] = { "OK", "errTARGET", "errFILE", "errWRITE", "errERASE", "errCHECK_ERASED",
                               "errPROG", "errVERIFY", "errADDRESS", "errNOTDONE", "errFIRMWARE",
                               "errVENDOR", "errUSBR", "errPOR", "errUNKNOWN", "errSTALLEDPKT" };
    for (int i = 0; i < 16; i++)
        EXPECT_STREQ(statuses[i], dfu_status_name(i));
    for (int i : { 16, 255, -1 })
        EXPECT_STREQ("unknown status", dfu_status_name(i));
}

}  // namespace
