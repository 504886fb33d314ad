// The fault script: its syntax and what each injected fault does to the transfer it hits.
#include "host.h"

#include <gtest/gtest.h>

#include <cerrno>

using namespace simtest;
using dfusim::Fault;
using dfusim::FaultKind;

namespace {

// Checks the fault script parser, then what the parsed faults do to a simulated device.
// withFaults() turns a script into a Config, dfusim::configure() puts it in force, and a Host or
// plain libusb calls then make the transfers. Transfers are numbered from 1 after each
// configure(), so the order of calls in a test decides which one a fault hits. Faults on open and
// claim carry no number and act on those calls instead.
TEST(FaultScript, ParsesEveryKind) {
    std::vector<Fault> faults;
    std::string error;
    ASSERT_TRUE(dfusim::parseFaultScript(
        "12:stall;40:error=-110; 55:short=3 ;56:short;70:leave;80:corrupt;open:refuse; 9 : status = 0x05 ;10:status;"
        "claim:refuse; open:denied; open:hidden",
        faults, &error))
        << error;
    // Spaces around entries and their parts are ignored, and values may be hexadecimal. A missing
    // value takes a default: "56:short" means 1 byte and "10:status" means status 14. Entries for
    // open and claim are stored with transfer 0, which no numbered entry may use.
    const struct {
        uint32_t transfer;
        FaultKind kind;
        int value;
    } expected[] = {{12, FaultKind::Stall, 0},      {40, FaultKind::Error, -110},      {55, FaultKind::ShortReply, 3},
                    {56, FaultKind::ShortReply, 1}, {70, FaultKind::LeaveBus, 0},      {80, FaultKind::CorruptFlash, 0},
                    {0, FaultKind::RefuseOpen, 0},  {9, FaultKind::StatusNotOk, 5},    {10, FaultKind::StatusNotOk, 14},
                    {0, FaultKind::RefuseClaim, 0}, {0, FaultKind::DenyAccess, 0},     {0, FaultKind::HideDevice, 0}};
    // Sizes must agree before the loop indexes both lists.
    ASSERT_EQ(std::size(expected), faults.size());
    for (size_t i = 0; i < faults.size(); ++i) {
        EXPECT_EQ(expected[i].transfer, faults[i].transfer) << i;
        EXPECT_EQ(expected[i].kind, faults[i].kind) << i;
        EXPECT_EQ(expected[i].value, faults[i].value) << i;
    }
}

TEST(FaultScript, RejectsMalformedEntriesWithoutKeepingAny) {
    const char* bad[] = {"stall",      "x:stall",     "0:stall",     "5:error=3",   "5:error",     "5:error=abc",
                         "5:explode",  "open:stall",  "claim:refuse=1", "open:denied=1", "claim:denied", "open:hidden=1", "claim:hidden", "5:short=0", "5:status=300", "5:stall=2",
                         "1:leave;2:"};
    for (const char* script : bad) {
        // The list starts with one entry so that a failed parse can be seen to leave it alone. In
        // "1:leave;2:" the first entry is valid, and keeping it would make the size 2.
        std::vector<Fault> faults{Fault{1, FaultKind::Stall, 0}};
        std::string error;
        EXPECT_FALSE(dfusim::parseFaultScript(script, faults, &error)) << script;
        EXPECT_FALSE(error.empty()) << script;
        EXPECT_EQ(1u, faults.size()) << script;
    }
    std::vector<Fault> none;
    // Blank entries are no error, and the error argument may be left out.
    EXPECT_TRUE(dfusim::parseFaultScript(" ; ", none));
    EXPECT_TRUE(none.empty());
}

// The returned configuration has no effect until it is passed to dfusim::configure(). A script
// that fails to parse marks the test as failed but does not stop it.
dfusim::Config withFaults(const std::string& script) {
    dfusim::Config c = config();
    std::string error;
    EXPECT_TRUE(dfusim::parseFaultScript(script, c.faults, &error)) << error;
    return c;
}

// Transfer 1 is a clean GETSTATUS; the fault hits transfer 2.
struct EffectRow {
    const char* name;
    const char* script;
    bool programming;  // transfer 2 is a programming message instead of a GETSTATUS
    // A byte count on success, otherwise a negative error code.
    int result;        // of transfer 2
    int statusAfter;   // bStatus of the GETSTATUS after it (-1: that transfer fails)
    int stateAfter;
};

class FaultEffects : public ::testing::TestWithParam<EffectRow> {};

TEST_P(FaultEffects, HitTheNumberedTransfer) {
    const EffectRow& row = GetParam();
    dfusim::configure(withFaults(row.script));
    Host host;
    ASSERT_TRUE(host.ok());
    // This must be transfer 1, so nothing before it, the opening of the host included, may count
    // as a transfer.
    ASSERT_EQ(6, host.status().result);
    int result;
    if (row.programming) result = host.download(programmingMessage(0x2000, {0x5A}, true, false));
    else result = host.status().result;
    EXPECT_EQ(row.result, result);
    // Transfer 3: it shows what the fault left behind, and is itself the one hit by "3:stall".
    Status after = host.status();
    EXPECT_EQ(row.statusAfter, after.bStatus);
    EXPECT_EQ(row.stateAfter, after.bState);
}

// For example, "2:stall" makes the transfer return -32 and leaves status 15 in state 10, dfuERROR.
// With "2:short=30" the host sees 30 of its 81 bytes accepted, but the device finds the cut
// message malformed and reports status 1. "2:error=-110" fails the transfer without touching the
// device, so the next GETSTATUS still gives status 0 in state 2.
INSTANTIATE_TEST_SUITE_P(
    Kinds, FaultEffects,
    ::testing::Values(EffectRow{"ErrorChangesNothing", "2:error=-110", false, -110, 0, 2},
                      EffectRow{"StallEntersError", "2:stall", false, -32, 15, 10},
                      EffectRow{"StalledMessageIsNotExecuted", "2:stall", true, -32, 15, 10},
                      EffectRow{"ShortStatusReply", "2:short=4", false, 4, 0, 2},
                      EffectRow{"ShortMessageIsMalformed", "2:short=30", true, 30, 1, 10},
                      EffectRow{"StatusReportedOnce", "2:status=6", false, 6, 6, 10},
                      EffectRow{"StatusWaitsForTheNextGetStatus", "2:status=7", true, 81, 7, 10},
                      EffectRow{"LeaveFailsEverythingAfter", "2:leave", false, -19, -1, -1},
                      EffectRow{"FaultOnAnotherTransferIsIdle", "3:stall", true, 81, -1, -1}),
    [](const ::testing::TestParamInfo<EffectRow>& info) { return info.param.name; });

TEST(FaultEffects, ErrorAndStallLeaveFlashUntouchedCorruptFlipsBitZero) {
    const struct {
        const char* script;
        uint8_t stored;
    } rows[] = {{"1:error=-5", 0xFF}, {"1:stall", 0xFF}, {"1:corrupt", 0x5B}, {"2:corrupt", 0x5A}};
    // Corruption flips bit 0 of the first byte only: 0x5A becomes 0x5B while 0x11 stays. The
    // download is the sole transfer, so "2:corrupt" never strikes and 0x5A is stored as sent.
    for (const auto& row : rows) {
        dfusim::configure(withFaults(row.script));
        Host host;
        // The result is not checked because the error and stall rows make this call fail on
        // purpose.
        host.download(programmingMessage(0x2000, {0x5A, 0x11}, true, false));
        EXPECT_EQ(row.stored, dfusim::flash()[0x2000]) << row.script;
        // If the first byte is still erased, the second must be too, as no part of the message may
        // be written.
        EXPECT_EQ(row.stored == 0xFF ? 0xFF : 0x11, dfusim::flash()[0x2001]) << row.script;
    }
}

TEST(FaultEffects, TimeoutCostsItsTimeOnTheClock) {
    dfusim::configure(withFaults("1:error=" + std::to_string(-ETIMEDOUT)));  // 110 on Linux, 138 on Windows
    Host host;
    char buf[6];
    // Called directly in order to choose the timeout: 5000 ms must appear on the virtual clock as
    // exactly 5,000,000 microseconds.
    EXPECT_EQ(-ETIMEDOUT, usb_control_msg(host.handle(), 0xA1, 3, 0, 0, buf, 6, 5000));
    EXPECT_EQ(5000000u, dfusim::virtualTimeMicros());
}

TEST(FaultEffects, UnpluggedDeviceFailsReleaseAndIsGone) {
    dfusim::configure(withFaults("1:leave"));
    Host host;
    EXPECT_EQ(-ENODEV, host.status().result);
    EXPECT_FALSE(dfusim::onBus());
    // Once the device has left, calls that are not numbered transfers fail as well.
    EXPECT_EQ(-ENODEV, usb_set_configuration(host.handle(), 1));
    EXPECT_EQ(std::make_pair(-ENODEV, 0), host.close());
    EXPECT_TRUE(scan().empty());
}

TEST(FaultEffects, OpenAndClaimRefused) {
    dfusim::configure(withFaults("open:refuse"));
    std::vector<struct usb_device*> devices = scan();
    ASSERT_EQ(1u, devices.size());
    // The device is still listed; only opening it fails.
    EXPECT_EQ(nullptr, usb_open(devices[0]));

    dfusim::configure(withFaults("claim:refuse"));
    // The bus has been configured anew, so the device is looked up again instead of reusing the
    // pointer from the earlier scan.
    devices = scan();
    ASSERT_EQ(1u, devices.size());
    usb_dev_handle* h = usb_open(devices[0]);
    ASSERT_NE(nullptr, h);
    // A refused claim leaves the handle open, so it still has to be closed.
    EXPECT_EQ(-EBUSY, usb_claim_interface(h, 0));
    EXPECT_EQ(0, usb_close(h));
}

TEST(FaultEffects, DeniedAccessOpensReadOnlyAndRefusesEveryRequest) {
    // As libusb 0.1 on Linux with a device node the user may read but not write: the open
    // falls back to read-only, the kernel then refuses each request with EPERM.
    dfusim::Config c = withFaults("open:denied");
    c.log = true;
    dfusim::configure(c);
    std::vector<struct usb_device*> devices = scan();
    ASSERT_EQ(1u, devices.size());
    EXPECT_EQ(0x03EB, devices[0]->descriptor.idVendor);
    usb_dev_handle* h = usb_open(devices[0]);
    ASSERT_NE(nullptr, h);
    EXPECT_EQ(-EPERM, usb_set_configuration(h, 1));
    EXPECT_STREQ("could not set config 1: Operation not permitted", usb_strerror());
    EXPECT_EQ(-EPERM, usb_claim_interface(h, 0));
    EXPECT_STREQ("could not claim interface 0: Operation not permitted", usb_strerror());
    char status[6];
    EXPECT_EQ(-EPERM, usb_control_msg(h, 0xA1, GETSTATUS, 0, 0, status, 6, 1000));
    EXPECT_EQ(-EPERM, usb_reset(h));
    EXPECT_EQ(-EPERM, usb_get_driver_np(h, 0, status, sizeof status));
    EXPECT_EQ(-EPERM, usb_release_interface(h, 0));
    EXPECT_EQ(0, usb_close(h));
    // None of the refused calls, usb_reset() included, took the device off the bus or moved it out
    // of state 2, dfuIDLE.
    EXPECT_TRUE(dfusim::onBus());
    EXPECT_EQ(2, dfusim::dfuState()) << "a refused request reached the device";
}

TEST(FaultEffects, UnreadableNodeIsLeftOutOfTheBusList) {
    // libusb 0.1 reads the descriptors through the node; a node the user cannot read is skipped.
    dfusim::configure(withFaults("open:hidden"));
    EXPECT_TRUE(scan().empty());
    // The device is present although no scan lists it, whereas "open:refuse" lists a device that
    // cannot be opened.
    EXPECT_TRUE(dfusim::onBus());
}

}  // namespace
