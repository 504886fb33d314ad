/*
 * Runs device discovery on a simulated USB bus and checks which pedal it returns, what it leaves
 * in the fixture's shared device record and which requests it sent on the way. A test describes
 * the bus in a dfusim::Config, hands it to configure(), which also scans the bus, then calls
 * init() and judges the outcome from the transfer log and the captured stderr. The order matters:
 * a bus must be configured before its pedals can be listed or discovered, and a device left open
 * is closed before the next configuration. The choice of interface is tested apart from the bus,
 * by calling dfu_find_interface on descriptor trees built in memory.
 */
#include <gtest/gtest.h>

#include <string>
#include <unistd.h>
#include <vector>

#include "device_support.h"
#include "portable.h"

namespace {

using dfusim::StartState;

// Opens nothing itself, since opening and claiming are part of what is tested. Whatever init()
// leaves in the device record is released by closeDevice(), at the latest from the inherited
// TearDown.
class DfuDiscovery : public SimulatedPedal {
protected:
    // The defaults ask for the simulated AVR32 pedal, with no abort sent first and the DFU class
    // codes required. The handle and interface number land in the fixture's device record, which
    // is where closeDevice() looks for them.
    struct usb_device* init(uint16_t product = 0x2FF6, int abort_first = 0, int require_dfu_class = 1)
    {
        return dfu_device_init(0x03EB, product, &device, abort_first, require_dfu_class);
    }
};

// The request lists are compared whole, so an extra or a missing poll fails a row just as a wrong
// request does.
TEST_F(DfuDiscovery, RecoversFromEachStartState)
{
    const struct {
        const char* name;
        StartState state;
        std::vector<uint8_t> requests;
        // When false, both the returned pointer and the stored handle must be null: a pedal that
        // was given up must not stay open.
        bool found;
    } cases[] = {
        { "dfuIDLE", StartState::DfuIdle, { DFU_GETSTATUS }, true },
        { "dfuIDLE with error", StartState::DfuIdleWithError, { DFU_GETSTATUS, DFU_CLRSTATUS, DFU_GETSTATUS }, true },
        { "dfuERROR", StartState::DfuError, { DFU_GETSTATUS, DFU_CLRSTATUS, DFU_GETSTATUS }, true },
        { "dfuDNLOAD-IDLE", StartState::DfuDnloadIdle, { DFU_GETSTATUS, DFU_ABORT, DFU_GETSTATUS }, true },
        // appDETACH: reset, then the rescan finds it in dfuIDLE.
        { "appDETACH", StartState::AppDetach, { DFU_GETSTATUS, DFU_GETSTATUS }, true },
        // appIDLE: detach, the next poll shows appDETACH, reset, rescan.
        { "appIDLE", StartState::AppIdle, { DFU_GETSTATUS, DFU_DETACH, DFU_GETSTATUS, DFU_GETSTATUS }, true },
        // Four passes, each answered with a clear, then it is given up.
        { "stuck error", StartState::DfuIdleStuckError,
          { DFU_GETSTATUS, DFU_CLRSTATUS, DFU_GETSTATUS, DFU_CLRSTATUS, DFU_GETSTATUS, DFU_CLRSTATUS,
            DFU_GETSTATUS, DFU_CLRSTATUS },
          false },
    };
    for (const auto& c : cases) {
        dfusim::Config config;
        config.startState = c.state;
        configure(config);
        // Clears the record so that a handle or an interface number from the row before cannot
        // satisfy this row's checks.
        device = { nullptr, 0, DEVICE_AVR32 };
        struct usb_device* found = init();
        EXPECT_EQ(c.found, nullptr != found) << c.name;
        EXPECT_EQ(c.found, nullptr != device.handle) << c.name;
        EXPECT_EQ(c.requests, requests()) << c.name;
        for (const dfusim::LogEntry& e : dfusim::transferLog()) {
            // Requests must be addressed to the claimed interface. In the row that gives up, the
            // record has been put back to interface 0, so the logged index is compared with 0.
            EXPECT_EQ(static_cast<uint16_t>(device.interface), e.wIndex) << c.name;
            if (DFU_DETACH == e.bRequest) {
                // A detach request carries its timeout in wValue; discovery asks for 1000.
                EXPECT_EQ(1000, e.wValue) << c.name;
            }
        }
        if (c.found) {
            // The list is fetched after init(), because the reset rows rescan the bus and a record
            // pointer taken earlier might no longer be current.
            EXPECT_EQ(found, devicesWith(0x03EB, 0x2FF6).at(0)) << c.name;
        }
        closeDevice();
    }
}

// Covers what a failed discovery leaves behind: two messages in a fixed order and a record with no
// handle and interface 0.
TEST_F(DfuDiscovery, StuckDeviceIsReportedAndGivenUp)
{
    dfusim::Config config;
    config.startState = StartState::DfuIdleStuckError;
    configure(config);
    debug_level = 101;
    // Starts with interface 3 so that the 0 expected below can only come from discovery having
    // written it.
    device = { nullptr, 3, DEVICE_AVR32 };
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(nullptr, init());
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(nullptr, device.handle);
    EXPECT_EQ(0, device.interface);
    const size_t gaveUp = err.find(": Not able to transition the device into the dfuIDLE state.\n");
    ASSERT_NE(std::string::npos, gaveUp) << err;
    // The search starts at the first message, so this one has to come after it: the failed
    // transition is reported before discovery gives the pedal up.
    EXPECT_NE(std::string::npos, err.find(": Failed to put the device in dfuIDLE mode.\n", gaveUp)) << err;
    // The pedal does report dfuIDLE. It is refused because its error status never clears, so the
    // state alone does not make a device usable.
    EXPECT_TRUE(contains(err, ": State: dfuIDLE (2)\n")) << err;
}

// A poll that fails or comes back short is treated like an error status: it is answered with a
// clear request and uses up one of the four passes.
TEST_F(DfuDiscovery, FailedStatusPollsCountAsPasses)
{
    const struct {
        const char* name;
        dfusim::FaultKind kind;
        // For a transfer error, the result the transfer returns; for a short reply, the number of
        // bytes delivered, here 3 of the 6 in a full status reply.
        int value;
    } cases[] = {
        { "transfer error", dfusim::FaultKind::Error, -19 },
        { "short reply", dfusim::FaultKind::ShortReply, 3 },
    };
    for (const auto& c : cases) {
        dfusim::Config config;
        // The first number is the transfer that fails, counted from 1. Only the first poll is hit,
        // so the clear and the second poll go through and the pedal is found.
        config.faults = { { 1, c.kind, c.value } };
        configure(config);
        EXPECT_NE(nullptr, init()) << c.name;
        EXPECT_EQ(std::vector<uint8_t>({ DFU_GETSTATUS, DFU_CLRSTATUS, DFU_GETSTATUS }), requests()) << c.name;
        closeDevice();

        // The same fault on every poll exhausts the four passes.
        config.faults.clear();
        // Each poll is followed by a clear request, so the polls are transfers 1, 3, 5 and 7 and
        // the clears 2, 4, 6 and 8. That gives the eight log entries expected below.
        for (uint32_t t = 1; t <= 7; t += 2)
            config.faults.push_back({ t, c.kind, c.value });
        configure(config);
        EXPECT_EQ(nullptr, init()) << c.name;
        EXPECT_EQ(8u, dfusim::transferLog().size()) << c.name;
        closeDevice();
    }
}

TEST_F(DfuDiscovery, AbortFirstIsTheFirstRequest)
{
    dfusim::Config config;
    config.target = "at90usb1287";
    configure(config);
    // The abort goes out ahead of the first status poll, whatever state the device is in, and the
    // poll then finds it idle.
    ASSERT_NE(nullptr, init(0x2FFB, 1, 0));
    EXPECT_EQ(std::vector<uint8_t>({ DFU_ABORT, DFU_GETSTATUS }), requests());
    closeDevice();

    // Only the value 1 counts as set.
    configure(config);
    ASSERT_NE(nullptr, init(0x2FFB, 2, 0));
    EXPECT_EQ(std::vector<uint8_t>({ DFU_GETSTATUS }), requests());
}

// An empty bus is an ordinary outcome: even at debug level 200 nothing is printed.
TEST_F(DfuDiscovery, NoDeviceMeansOneQuietScan)
{
    dfusim::Config config;
    config.devices = 0;
    configure(config);
    debug_level = 200;
    // A leftover interface number of 5 shows that the record is reset even when there was no
    // device to try.
    device = { nullptr, 5, DEVICE_AVR32 };
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(nullptr, init());
    EXPECT_EQ("", ::testing::internal::GetCapturedStderr());
    EXPECT_EQ(nullptr, device.handle);
    EXPECT_EQ(0, device.interface);

    // The pedal is there, but with other ids.
    configure(dfusim::Config());
    // The default pedal has product id 0x2FF6, so asking for 0x2FF7 must pass it over without
    // sending it a request.
    EXPECT_EQ(nullptr, init(0x2FF7));
    EXPECT_TRUE(dfusim::transferLog().empty());
}

// The pedal answers one poll, is reset and is then absent from the rescan. Discovery has to end
// with no device rather than wait or hold on to the old handle.
TEST_F(DfuDiscovery, ResetDeviceThatDoesNotComeBack)
{
    dfusim::Config config;
    config.startState = StartState::AppDetach;
    config.resetReturnsInTime = false;
    configure(config);
    EXPECT_EQ(nullptr, init());
    EXPECT_EQ(nullptr, device.handle);
    EXPECT_EQ(std::vector<uint8_t>({ DFU_GETSTATUS }), requests());
}

TEST_F(DfuDiscovery, AtMostFourScans)
{
    // Each scan resets one pedal that then never comes back; the fifth is never reached.
    dfusim::Config config;
    config.devices = 5;
    config.startState = StartState::AppDetach;
    config.resetReturnsInTime = false;
    configure(config);
    debug_level = 101;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(nullptr, init());
    const std::string err = ::testing::internal::GetCapturedStderr();
    // One poll for each of the four scans. Every poll meets a different pedal, because the one
    // before has left the bus after its reset.
    EXPECT_EQ(std::vector<uint8_t>(4, DFU_GETSTATUS), requests());
    size_t resets = 0;
    for (size_t at = err.find(": Resetting the device\n"); std::string::npos != at;
         at = err.find(": Resetting the device\n", at + 1))
        resets++;
    EXPECT_EQ(4u, resets) << err;
    // Pedals count from 0, so this is the fifth. It is still on the bus because no scan got as far
    // as resetting it.
    EXPECT_TRUE(dfusim::onBus(4));
    EXPECT_EQ(nullptr, device.handle);
}

TEST_F(DfuDiscovery, RescanBudgetCoversTheWholeDiscovery)
{
    // The first pedal never reaches dfuIDLE, the second asks for a reset every time it
    // enumerates: giving up on the first must not refill the budget the second uses up.
    dfusim::Config config;
    config.devices = 2;
    // One start state for each pedal, in bus order. The stuck one comes first, so that every scan
    // gives up on it before reaching the one that asks for a reset.
    config.deviceStartStates = { StartState::DfuIdleStuckError, StartState::AppDetachAlways };

    // In a child with an alarm first, so that a discovery that never ends fails the test.
    ASSERT_EXIT(
        {
            portable::failAfter(10);
            configure(config);
            _exit(nullptr == init() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");

    // The run above took place in a child process, whose log and device record are gone. Discovery
    // is repeated here so that its effects can be checked.
    configure(config);
    debug_level = 101;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(nullptr, init());
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(nullptr, device.handle);
    EXPECT_EQ(0, device.interface);
    size_t resets = 0;
    for (size_t at = err.find(": Resetting the device\n"); std::string::npos != at;
         at = err.find(": Resetting the device\n", at + 1))
        resets++;
    EXPECT_EQ(4u, resets) << err;
    // Each of the four scans: eight requests for the stuck pedal, one poll for the other.
    EXPECT_EQ(4u * 9u, dfusim::transferLog().size());
}

// Neither failure may lead to a request. After a refused claim the device had already been opened,
// so the null handle also shows that it was let go.
TEST_F(DfuDiscovery, OpenAndClaimFailures)
{
    const struct {
        dfusim::FaultKind kind;
        const char* report;
    } cases[] = {
        { dfusim::FaultKind::RefuseOpen, ": Failed to open device.\n" },
        { dfusim::FaultKind::RefuseClaim, ": Failed to claim the DFU interface.\n" },
    };
    for (const auto& c : cases) {
        dfusim::Config config;
        // Transfers count from 1, so 0 ties the fault to none of them; these calls fail before the
        // first transfer.
        config.faults = { { 0, c.kind, 0 } };
        configure(config);
        debug_level = 101;
        device = { nullptr, 0, DEVICE_AVR32 };
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(nullptr, init());
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_TRUE(contains(err, c.report)) << err;
        EXPECT_EQ(nullptr, device.handle);
        EXPECT_EQ(0, device.interface);
        EXPECT_TRUE(dfusim::transferLog().empty());
    }
}

TEST_F(DfuDiscovery, SecondDeviceAfterTheFirstFails)
{
    // The first pedal never reaches dfuIDLE, whether its status sticks or every poll fails;
    // it is let go and the second one is tried with a fresh budget.
    dfusim::Config stuck;
    stuck.devices = 2;
    stuck.deviceStartStates = { StartState::DfuIdleStuckError, StartState::DfuIdle };
    dfusim::Config failing;
    failing.devices = 2;
    // The first pedal takes transfers 1 to 8, with its polls on the odd numbers. Transfer 9 is the
    // second pedal's first poll and is left without a fault.
    for (uint32_t t = 1; t <= 7; t += 2)
        failing.faults.push_back({ t, dfusim::FaultKind::Error, -32 });

    for (const dfusim::Config& config : { stuck, failing }) {
        configure(config);
        // Taken before discovery so that the result can be matched to a position on the bus. No
        // pedal is reset in this test.
        const std::vector<struct usb_device*> pedals = devicesWith(0x03EB, 0x2FF6);
        ASSERT_EQ(2u, pedals.size());

        struct usb_device* found = init();
        EXPECT_EQ(pedals[1], found);
        ASSERT_NE(nullptr, device.handle);
        const std::vector<dfusim::LogEntry>& log = dfusim::transferLog();
        // Eight entries for the first pedal's four passes, then the one poll that accepts the
        // second.
        ASSERT_EQ(9u, log.size());
        EXPECT_EQ(DFU_GETSTATUS, log.back().bRequest);
        EXPECT_EQ(6, log.back().result);
        // Byte 4 of the six-byte status reply holds the state.
        EXPECT_EQ(STATE_DFU_IDLE, log.back().data.at(4));
        closeDevice();
    }
}

// Bus order decides between equal pedals. The single poll shows that discovery stops at the first
// one that works.
TEST_F(DfuDiscovery, SecondDeviceUntouchedWhenTheFirstWorks)
{
    dfusim::Config config;
    config.devices = 2;
    configure(config);
    const std::vector<struct usb_device*> pedals = devicesWith(0x03EB, 0x2FF6);
    ASSERT_EQ(2u, pedals.size());
    EXPECT_EQ(pedals[0], init());
    EXPECT_EQ(std::vector<uint8_t>({ DFU_GETSTATUS }), requests());
}

// Interface selection on hand-built descriptor trees.
struct FakeDevice {
    // The only descriptor fields these cases vary; the others stay zero.
    struct Setting {
        uint8_t number, cls, subclass;
    };
    // configurations -> interfaces -> alternate settings
    explicit FakeDevice(const std::vector<std::vector<std::vector<Setting>>>& layout)
    {
        memset(&dev, 0, sizeof(dev));
        dev.descriptor.bNumConfigurations = static_cast<uint8_t>(layout.size());
        // The outer vectors get their final size before any address is taken from them. Resizing
        // one later could move its elements and leave the pointers in the descriptors dangling.
        configs.resize(layout.size());
        interfaces.resize(layout.size());
        settings.resize(layout.size());
        for (size_t c = 0; c < layout.size(); c++) {
            memset(&configs[c], 0, sizeof(configs[c]));
            interfaces[c].resize(layout[c].size());
            settings[c].resize(layout[c].size());
            for (size_t i = 0; i < layout[c].size(); i++) {
                for (const Setting& s : layout[c][i]) {
                    struct usb_interface_descriptor d;
                    memset(&d, 0, sizeof(d));
                    d.bInterfaceNumber = s.number;
                    d.bInterfaceClass = s.cls;
                    d.bInterfaceSubClass = s.subclass;
                    settings[c][i].push_back(d);
                }
                // The address is taken after the last push_back, since a growing vector moves its
                // contents. An empty list gives a null pointer with a count of 0.
                interfaces[c][i].altsetting = settings[c][i].empty() ? nullptr : settings[c][i].data();
                interfaces[c][i].num_altsetting = static_cast<int>(settings[c][i].size());
            }
            configs[c].bNumInterfaces = static_cast<uint8_t>(layout[c].size());
            configs[c].interface = interfaces[c].empty() ? nullptr : interfaces[c].data();
        }
        dev.config = configs.empty() ? nullptr : configs.data();
    }

    // Points into the vectors below, so it is valid only while this object lives. A copied
    // FakeDevice would still point into the original's storage.
    struct usb_device dev;
    std::vector<struct usb_config_descriptor> configs;
    std::vector<std::vector<struct usb_interface>> interfaces;
    std::vector<std::vector<std::vector<struct usb_interface_descriptor>>> settings;
};

TEST(DfuFindInterface, PicksTheFirstQualifyingSetting)
{
    // Class 0xFE and subclass 0x01 must both match. irda2 has only the class right and vendor7
    // only the subclass, so neither counts as DFU.
    const FakeDevice::Setting vendor0 = { 0, 0xFF, 0x00 };
    const FakeDevice::Setting dfu3 = { 3, 0xFE, 0x01 };
    const FakeDevice::Setting dfu5 = { 5, 0xFE, 0x01 };
    const FakeDevice::Setting irda2 = { 2, 0xFE, 0x02 };
    const FakeDevice::Setting vendor7 = { 7, 0xFF, 0x01 };

    const struct {
        const char* name;
        std::vector<std::vector<std::vector<FakeDevice::Setting>>> layout;
        // The expected interface number, or -1 for none. Only the first interface of a
        // configuration is considered, so DFU on a second interface gives -1, while a later
        // alternate setting or a later configuration is still found.
        int with_class;     // require_dfu_class 1
        int without_class;  // require_dfu_class 0
    } cases[] = {
        { "plain DFU", { { { dfu3 } } }, 3, 3 },
        { "DFU in the second alternate setting", { { { vendor0, dfu3 } } }, 3, 0 },
        { "not DFU at all", { { { vendor0, irda2, vendor7 } } }, -1, 0 },
        { "DFU in the second configuration", { { { vendor7 } }, { { dfu5 } } }, 5, 7 },
        { "DFU only on a second interface", { { { vendor0 }, { dfu3 } } }, -1, 0 },
        { "no configurations", {}, -1, -1 },
        { "configuration without interfaces", { {} }, -1, -1 },
        { "interface without settings", { { {} }, { { dfu5 } } }, 5, 5 },
    };
    for (const auto& c : cases) {
        FakeDevice fake(c.layout);
        EXPECT_EQ(c.with_class, dfu_find_interface(&fake.dev, 1)) << c.name;
        EXPECT_EQ(c.without_class, dfu_find_interface(&fake.dev, 0)) << c.name;
        EXPECT_EQ(c.without_class, dfu_find_interface(&fake.dev, 2)) << c.name;  // only 1 means set
    }
    EXPECT_EQ(-1, dfu_find_interface(nullptr, 1));
}

TEST_F(DfuDiscovery, ClassOptionalTargetTakesTheFirstSetting)
{
    // An AVR target does not require the DFU class codes; the simulated bootloader's only
    // interface is taken whatever it declares.
    dfusim::Config config;
    config.target = "atmega32u4";
    configure(config);
    ASSERT_NE(nullptr, init(0x2FF4, 1, 0));
    const std::vector<struct usb_device*> pedals = devicesWith(0x03EB, 0x2FF4);
    // The expected number is read from the pedal's own descriptors, so the test does not depend on
    // which number the simulator declares.
    EXPECT_EQ(pedals.at(0)->config[0].interface[0].altsetting[0].bInterfaceNumber, device.interface);
}

}  // namespace
