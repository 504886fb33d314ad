// The DFU 1.0 state machine as the device runs it: requests per state, stalls, recovery,
// detach and re-enumeration.
#include "host.h"

#include <gtest/gtest.h>

using namespace simtest;
using dfusim::StartState;

namespace {

// The requests a table row can ask for; run() turns each one into a call on the host.
enum class Op { GetStatus, GetState, ClrStatus, Abort, Detach, Command, EmptyDnload, Upload };

struct Step {
    Op op;
    int result;      // expected transfer result
    // Steps other than GetStatus leave both fields at -1, and the test does not look at them
    // there.
    int status = -1; // GETSTATUS: expected bStatus, GETSTATE: unused
    int state = -1;  // GETSTATUS: expected bState
};

// One scenario: the state the device starts in and the requests sent to it in order. The name
// becomes part of the test's name, so it must be unique and consist of letters, digits or
// underscores.
struct Row {
    const char* name;
    StartState start;
    std::vector<Step> steps;
};

// Performs one step and returns what the host call gave: a byte count or 0 on success, a negative
// errno on failure. GetStatus alone writes to status.
int run(Host& host, const Step& step, Status* status) {
    std::vector<uint8_t> buf;
    switch (step.op) {
    case Op::GetStatus: *status = host.status(); return status->result;
    // The result is the state number itself and not a length, so a row such as {GetState, 2}
    // expects dfuIDLE.
    case Op::GetState: return host.state();
    case Op::ClrStatus: return host.out(CLRSTATUS, 0);
    case Op::Abort: return host.out(ABORT, 0);
    case Op::Detach: return host.out(DETACH, 1000);
    case Op::Command: return host.selectUnit(0);
    case Op::EmptyDnload: return host.download({});
    case Op::Upload: return host.in(UPLOAD, buf, 16);
    }
    return 0;
}

// GetStatus entries read as result, status, state: {6, 14, 10} is a full 6-byte answer with status
// 14 in dfuERROR. -32 is a stall. A request refused in DFU mode moves the device to status 15,
// state 10, so a row that provokes a stall checks this with the GetStatus that follows.
const Row kRows[] = {
    {"IdleAnswersOk", StartState::DfuIdle, {{Op::GetStatus, 6, 0, 2}, {Op::GetState, 2}}},
    {"ErrorStallsCommandsUntilCleared", StartState::DfuError,
     {{Op::GetStatus, 6, 14, 10}, {Op::Command, -32}, {Op::Upload, -32}, {Op::Abort, -32},
      {Op::GetStatus, 6, 14, 10}, {Op::ClrStatus, 0}, {Op::GetStatus, 6, 0, 2}, {Op::Command, 4}}},
    {"IdleWithErrorClearedByClrStatus", StartState::DfuIdleWithError,
     {{Op::GetStatus, 6, 14, 2}, {Op::ClrStatus, 0}, {Op::GetStatus, 6, 0, 2}}},
    {"StuckErrorSurvivesClrStatus", StartState::DfuIdleStuckError,
     {{Op::GetStatus, 6, 14, 2}, {Op::ClrStatus, 0}, {Op::GetStatus, 6, 14, 2}, {Op::ClrStatus, 0},
      {Op::GetStatus, 6, 14, 2}}},
    {"AppIdleTakesOnlyDetach", StartState::AppIdle,
     {{Op::Command, -32}, {Op::Abort, -32}, {Op::GetStatus, 6, 0, 0}, {Op::Detach, 0}, {Op::GetStatus, 6, 0, 1},
      {Op::Detach, -32}, {Op::GetState, 1}}},
    {"AppDetachWaitsForReset", StartState::AppDetach, {{Op::GetStatus, 6, 0, 1}, {Op::Command, -32}}},
    {"DnloadIdleAborts", StartState::DfuDnloadIdle,
     {{Op::GetStatus, 6, 0, 5}, {Op::Abort, 0}, {Op::GetStatus, 6, 0, 2}}},
    {"DetachInDfuModeStalls", StartState::DfuIdle, {{Op::Detach, -32}, {Op::GetStatus, 6, 15, 10}}},
    {"UploadWithoutReadStalls", StartState::DfuIdle, {{Op::Upload, -32}, {Op::GetStatus, 6, 15, 10}}},
    {"EmptyDownloadFromIdleStalls", StartState::DfuIdle, {{Op::EmptyDnload, -32}, {Op::GetStatus, 6, 15, 10}}},
    {"CommandSyncsThenEmptyDownloadManifests", StartState::DfuIdle,
     {{Op::Command, 4}, {Op::GetState, 3}, {Op::GetStatus, 6, 0, 5}, {Op::EmptyDnload, 0},
      {Op::GetStatus, 6, 0, 2}}},
    {"ClrStatusOutsideErrorOrIdleStalls", StartState::DfuIdle,
     {{Op::Command, 4}, {Op::GetStatus, 6, 0, 5}, {Op::ClrStatus, -32}, {Op::GetStatus, 6, 15, 10}}},
    {"CommandsMayFollowWithoutStatus", StartState::DfuIdle,
     {{Op::Command, 4}, {Op::Command, 4}, {Op::Command, 4}, {Op::GetStatus, 6, 0, 5}, {Op::Abort, 0},
      {Op::GetState, 2}}},
};

class DfuStateMachine : public ::testing::TestWithParam<Row> {};

TEST_P(DfuStateMachine, AnswersEachRequestAsTheStateAllows) {
    const Row& row = GetParam();
    dfusim::Config c = config();
    c.startState = row.start;
    dfusim::configure(c);
    Host host;
    ASSERT_TRUE(host.ok());
    // The steps share one device and build on each other. Mismatches do not stop the loop, so
    // after one wrong answer later steps may fail as a consequence; the first step reported is the
    // one to look at.
    for (size_t i = 0; i < row.steps.size(); ++i) {
        const Step& step = row.steps[i];
        Status status;
        int result = run(host, step, &status);
        EXPECT_EQ(step.result, result) << "step " << i;
        if (step.op == Op::GetStatus) {
            EXPECT_EQ(step.status, status.bStatus) << "step " << i;
            EXPECT_EQ(step.state, status.bState) << "step " << i;
        }
    }
}

// Uses the row's own name in place of a running number, so a failure names its scenario.
INSTANTIATE_TEST_SUITE_P(Rows, DfuStateMachine, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) { return info.param.name; });

TEST(DfuReset, DetachedApplicationComesBackAsBootloaderOnANewDevice) {
    dfusim::Config c = config();
    c.startState = StartState::AppIdle;
    dfusim::configure(c);
    Host host;
    ASSERT_TRUE(host.ok());
    // Kept for comparing addresses later. It is not dereferenced after the reset, when the device
    // may be gone.
    struct usb_device* before = usb_device(host.handle());
    EXPECT_TRUE(dfusim::runningApplication());
    // The detach has to come first: it opens a window of 1000 ms, and the reset that falls inside
    // it starts the bootloader.
    ASSERT_EQ(0, host.out(DETACH, 1000));
    ASSERT_EQ(0, usb_reset(host.handle()));

    // The old handle is finished, but the host may still release and close it.
    EXPECT_EQ(-19, host.status().result);
    EXPECT_EQ(std::make_pair(0, 0), host.close());

    std::vector<struct usb_device*> devices = scan();
    ASSERT_EQ(1u, devices.size());
    // The bootloader is a different device to the host, so a new scan and a new handle are needed
    // to reach it.
    EXPECT_NE(before, devices[0]);
    EXPECT_EQ(0x2FF6, devices[0]->descriptor.idProduct);
    EXPECT_FALSE(dfusim::runningApplication());
    Host again;
    ASSERT_TRUE(again.ok());
    Status s = again.status();
    EXPECT_EQ(0, s.bStatus);
    EXPECT_EQ(2, s.bState);
}

#ifndef _WIN32
// As Linux does it: the device keeps its number and the open handles, but usbfs loses the
// interface claims, so another handle may claim now and the old one claims again by using it.
TEST(DfuReset, ResetKeepsTheDeviceAndDropsTheClaims) {
    dfusim::configure(config());
    Host host;
    ASSERT_TRUE(host.ok());
    struct usb_device* before = usb_device(host.handle());
    const unsigned char devnum = before->devnum;
    ASSERT_EQ(0, usb_reset(host.handle()));

    // Zero changes: the reset did not make the device leave and come back.
    EXPECT_EQ(0, usb_find_devices());
    std::vector<struct usb_device*> devices = scan();
    ASSERT_EQ(1u, devices.size());
    EXPECT_EQ(before, devices[0]);
    EXPECT_EQ(devnum, devices[0]->devnum);
    // The claim went with the reset, so there is nothing left to release, although the handle
    // itself is still good.
    EXPECT_EQ(-EINVAL, usb_release_interface(host.handle(), 0));

    usb_dev_handle* other = usb_open(devices[0]);
    ASSERT_NE(nullptr, other);
    EXPECT_EQ(0, usb_claim_interface(other, 0));
    // The other handle now holds the claim, so the old one cannot take the interface back by using
    // it.
    EXPECT_EQ(-EBUSY, host.status().result);
    EXPECT_EQ(0, usb_release_interface(other, 0));
    EXPECT_EQ(0, usb_close(other));

    // With the interface free again this request claims it implicitly, which is why the release
    // inside close() succeeds at the end.
    Status s = host.status();
    EXPECT_EQ(6, s.result);
    EXPECT_EQ(2, s.bState);
    EXPECT_EQ(std::make_pair(0, 0), host.close());
}
#endif

TEST(DfuReset, DetachTimeoutExpiredLeavesTheApplicationRunning) {
    dfusim::Config c = config();
    c.startState = StartState::AppIdle;
    dfusim::configure(c);
    {
        Host host;
        // The status request uses 3 ms of virtual time against a limit of 2 ms, so the window has
        // closed before the reset arrives. No real waiting is involved.
        ASSERT_EQ(0, host.out(DETACH, 2));      // 2 ms to reset
        ASSERT_EQ(6, host.status().result);    // takes 3 ms
        ASSERT_EQ(0, usb_reset(host.handle()));
    }
    Host again;
    ASSERT_TRUE(again.ok());
    // State 0 is appIDLE: the expired detach has been dropped and the application is back at its
    // start.
    EXPECT_EQ(0, again.status().bState);
    EXPECT_TRUE(dfusim::runningApplication());
}

TEST(DfuReset, LateDeviceIsNotFoundByTheNextScan) {
    dfusim::Config c = config();
    // Makes the device miss its return after a reset, so the next scan has to cope with an empty
    // bus.
    c.resetReturnsInTime = false;
    dfusim::configure(c);
    {
        Host host;
        ASSERT_TRUE(host.ok());
        ASSERT_EQ(0, usb_reset(host.handle()));
    }
    EXPECT_TRUE(scan().empty());
    EXPECT_FALSE(dfusim::onBus());
}

TEST(DfuReset, ResetForgetsSelectionsAndErrors) {
    dfusim::configure(config());
    {
        Host host;
        // Page 1, unit 5 and an error are all set up before the reset, so each would show
        // afterwards if it survived. The results 5 and 4 are the lengths of the two commands
        // accepted.
        ASSERT_EQ(5, host.selectPageAvr32(1));
        ASSERT_EQ(4, host.selectUnit(5));
        ASSERT_EQ(-32, host.out(DETACH, 0));  // into dfuERROR
        ASSERT_EQ(0, usb_reset(host.handle()));
    }
    Host host;
    ASSERT_TRUE(host.ok());
    // State 2 is dfuIDLE, so the error is gone without a clear-status request.
    EXPECT_EQ(2, host.status().bState);
    // Flash, page 0 again: offset 0 is the bootloader's first byte.
    EXPECT_EQ(std::vector<uint8_t>(1, dfusim::flash()[0]), host.read(0, 0));
}

}  // namespace
