// The libusb 0.1 face: bus list and descriptors, handles and claims, the transfer log and
// the virtual clock.
#include "host.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#ifndef _WIN32
#include <sys/wait.h>
#endif
#include <unistd.h>

#include "portable.h"
#include "sim_pedal.h"

using namespace simtest;

namespace {

// One expected bus identity: the target name handed to the simulator and the values its
// descriptors must then show. The subclass goes with the class, so a row gives both even when they
// are zero.
struct DescriptorRow {
    const char* target;
    uint16_t product;
    uint8_t interfaceClass;
    uint8_t interfaceSubClass;
};

class Descriptors : public ::testing::TestWithParam<DescriptorRow> {};

TEST_P(Descriptors, LookLikeTheBootloader) {
    const DescriptorRow& row = GetParam();
    // Configuring sets up the bus but does not enumerate it, so a scan has to follow before a
    // device can be looked at.
    dfusim::configure(config(row.target));
    std::vector<struct usb_device*> devices = scan();
    // The assertions in this test guard the dereferences after them: the device list, the
    // configuration array and the alternate setting are checked for presence before they are
    // indexed.
    ASSERT_EQ(1u, devices.size());
    const struct usb_device& dev = *devices[0];
    EXPECT_EQ(0x03EB, dev.descriptor.idVendor);
    EXPECT_EQ(row.product, dev.descriptor.idProduct);
    ASSERT_EQ(1, dev.descriptor.bNumConfigurations);
    ASSERT_NE(nullptr, dev.config);
    EXPECT_EQ(1, dev.config[0].bNumInterfaces);
    EXPECT_EQ(1, dev.config[0].bConfigurationValue);
    ASSERT_EQ(1, dev.config[0].interface[0].num_altsetting);
    const usb_interface_descriptor& alt = dev.config[0].interface[0].altsetting[0];
    EXPECT_EQ(0, alt.bInterfaceNumber);
    EXPECT_EQ(row.interfaceClass, alt.bInterfaceClass);
    EXPECT_EQ(row.interfaceSubClass, alt.bInterfaceSubClass);
    ASSERT_EQ(9, alt.extralen);  // DFU functional descriptor
    EXPECT_EQ(0x21, alt.extra[1]);
    // The total covers the configuration, interface and DFU functional descriptors at 9 bytes
    // each, 27 in all, which is also the length the raw configuration read below must return.
    EXPECT_EQ(dev.config[0].wTotalLength, 9 + 9 + 9);

    // The same descriptors over the wire.
    Host host;
    ASSERT_TRUE(host.ok());
    unsigned char raw[64];
    // The buffer is larger than either descriptor, so the result shows the length the device
    // really sent, 18 here, and not the length that was asked for.
    ASSERT_EQ(18, usb_get_descriptor(host.handle(), USB_DT_DEVICE, 0, raw, sizeof raw));
    EXPECT_EQ(0, std::memcmp(raw, &dev.descriptor, 18));
    ASSERT_EQ(27, usb_get_descriptor(host.handle(), USB_DT_CONFIG, 0, raw, sizeof raw));
    // The interface descriptor starts right after the 9-byte configuration descriptor and keeps
    // its class at offset 5, so the class is byte 14 of the raw block.
    EXPECT_EQ(row.interfaceClass, raw[9 + 5]);
    char text[64];
    EXPECT_GT(usb_get_string_simple(host.handle(), dev.descriptor.iProduct, text, sizeof text), 0);
    EXPECT_GT(std::strlen(text), 0u);
}

// The AT90 row expects class and subclass 0 where the others expect 0xFE and 0x01, so both kinds
// of interface are covered. One name is written in capitals and must still find its chip.
INSTANTIATE_TEST_SUITE_P(Dialects, Descriptors,
                         ::testing::Values(DescriptorRow{"at32uc3b0128", 0x2FF6, 0xFE, 0x01},
                                           DescriptorRow{"AT32UC3A3256", 0x2FF1, 0xFE, 0x01},
                                           DescriptorRow{"at90usb1287", 0x2FFB, 0x00, 0x00},
                                           DescriptorRow{"at89c5131", 0x2FFD, 0xFE, 0x01}));

TEST(Bus, EmptyUntilScannedAndUnknownTargetLeavesItEmpty) {
    dfusim::configure(config());
    // Until the first scan the bus list is a null pointer, not a list with an empty bus in it.
    EXPECT_EQ(nullptr, usb_get_busses());
    EXPECT_EQ(1u, scan().size());
    // The return value counts changes since the previous search, so a repeated search over the
    // same device gives 0 even though one device is present.
    EXPECT_EQ(0, usb_find_devices());  // nothing changed

    // An unknown target is not an exception: configure names it on stderr and leaves a bus without
    // devices. The capture has to start before configure to see the message.
    testing::internal::CaptureStderr();
    dfusim::configure(config("at99nothing"));
    EXPECT_NE(std::string::npos, testing::internal::GetCapturedStderr().find("at99nothing"));
    EXPECT_TRUE(scan().empty());
}

TEST(Bus, SeveralDevicesWithTheirOwnStartStates) {
    dfusim::Config c = config();
    c.devices = 3;
    // Two start states for three devices: the last one has no entry of its own and must come up
    // idle without an error, which is the {0, 2} at the end of the expected table.
    c.deviceStartStates = {dfusim::StartState::DfuIdleStuckError, dfusim::StartState::DfuError};
    dfusim::configure(c);
    std::vector<struct usb_device*> devices = scan();
    ASSERT_EQ(3u, devices.size());
    EXPECT_NE(devices[0]->devnum, devices[1]->devnum);
    const int expected[][2] = {{14, 2}, {14, 10}, {0, 2}};  // status, state
    for (int i = 0; i < 3; ++i) {
        // The index selects the device, and each pass opens its own host, so a status can only
        // come from the device that the loop counter names in the failure message.
        Host host(i);
        ASSERT_TRUE(host.ok());
        Status s = host.status();
        EXPECT_EQ(expected[i][0], s.bStatus) << i;
        EXPECT_EQ(expected[i][1], s.bState) << i;
    }
    // Each device keeps its own memories.
    dfusim::flash(1)[0x3000] = 0x00;
    // The write went to device 1. Device 0 still reads 0xFF, the erased value, at the same
    // address, so the two do not share a buffer.
    EXPECT_EQ(0xFF, dfusim::flash(0)[0x3000]);
    // Valid indexes are 0 to 2 here; the first one past the end throws instead of handing out some
    // other device's memory.
    EXPECT_THROW(dfusim::flash(3), std::out_of_range);
}

TEST(Handles, CallsAnswerLikeLibusb) {
    dfusim::configure(config());
    std::vector<struct usb_device*> devices = scan();
    ASSERT_EQ(1u, devices.size());
    usb_dev_handle* h = usb_open(devices[0]);
    ASSERT_NE(nullptr, h);
    EXPECT_EQ(devices[0], usb_device(h));
    char buf[8] = {};
#ifndef _WIN32
    // One byte more than a 4096-byte page, so the two descriptor reads below can sit on either
    // side of the limit.
    static char big[4097];
#endif
    // The calls run while this array is being built, not in the loop below. A braced list is
    // evaluated left to right, so the rows form a sequence on one handle: the release fails
    // because no claim has been made yet, and the last request relies on the claim made further
    // up. Reordering rows changes their results.
    const struct {
        const char* what;
        int result;
        int expected;
    } rows[] = {
        {"standard request before the claim", usb_control_msg(h, 0x80, 0x08, 0, 0, buf, 1, 100), 1},
        {"configuration 2", usb_set_configuration(h, 2), -EINVAL},
        {"configuration 1", usb_set_configuration(h, 1), 0},
        {"release before claim", usb_release_interface(h, 0), -EINVAL},
        {"claim interface 1", usb_claim_interface(h, 1), -ENOENT},
        {"claim interface 0", usb_claim_interface(h, 0), 0},
        {"claim interface 0 again", usb_claim_interface(h, 0), 0},
        {"alternate setting 0", usb_set_altinterface(h, 0), 0},
        {"alternate setting 1", usb_set_altinterface(h, 1), -EINVAL},
        {"clear halt on ep0", usb_clear_halt(h, 0x80), 0},
        {"reset ep1", usb_resetep(h, 0x01), -EINVAL},
        {"bulk write", usb_bulk_write(h, 1, buf, 4, 100), -EINVAL},
        {"bulk read", usb_bulk_read(h, 0x81, buf, 4, 100), -EINVAL},
        {"interrupt write", usb_interrupt_write(h, 1, buf, 4, 100), -EINVAL},
        {"interrupt read", usb_interrupt_read(h, 0x81, buf, 4, 100), -EINVAL},
#ifndef _WIN32  // Linux-only calls; libusb-win32 has none of them
        {"driver name", usb_get_driver_np(h, 0, buf, sizeof buf), -ENODATA},
        {"detach kernel driver", usb_detach_kernel_driver_np(h, 0), -ENODATA},
        // usbfs takes one page of data at most and refuses more before anything is sent.
        {"4096-byte descriptor read", usb_control_msg(h, 0x80, 0x06, 0x0200, 0, big, 4096, 100), 27},
        {"4097-byte descriptor read", usb_control_msg(h, 0x80, 0x06, 0x0200, 0, big, 4097, 100), -EINVAL},
#endif
        {"data pointer missing", usb_control_msg(h, 0x21, 1, 0, 0, nullptr, 4, 100), -EINVAL},
        {"class request after the claim", usb_control_msg(h, 0xA1, 3, 0, 0, buf, 6, 100), 6},
    };
    for (const auto& row : rows) EXPECT_EQ(row.expected, row.result) << row.what;
    // The error text belongs to the last call that failed, the one without a data pointer. The
    // successful class request after it does not wipe the text.
    EXPECT_NE(nullptr, std::strstr(usb_strerror(), "usb_control_msg"));
    EXPECT_EQ(0, usb_release_interface(h, 0));
    EXPECT_EQ(0, usb_close(h));
    // A null handle is answered with an error code and is not dereferenced.
    EXPECT_EQ(-EINVAL, usb_close(nullptr));
}

// As with the kernel: a request to an interface nobody claimed claims it for the handle that
// sent it; while one handle holds the claim, the others get -EBUSY until it is given up.
TEST(Handles, InterfaceRequestsClaimImplicitly) {
    dfusim::configure(config());
    std::vector<struct usb_device*> devices = scan();
    ASSERT_EQ(1u, devices.size());
    usb_dev_handle* first = usb_open(devices[0]);
    usb_dev_handle* second = usb_open(devices[0]);
    // Both handles refer to the same device, which is what lets them compete for its interface.
    ASSERT_TRUE(first != nullptr && second != nullptr);
    char buf[8] = {};
    // Sends a class request to interface 0 without claiming first. The result is 6, the number of
    // bytes read, or a negative errno.
    auto getStatus = [&](usb_dev_handle* h) { return usb_control_msg(h, 0xA1, GETSTATUS, 0, 0, buf, 6, 100); };
    const struct {
        const char* what;
        // Stored as a callable so that each step runs inside the loop, next to its own check.
        std::function<int()> call;
        int expected;
    } steps[] = {
        {"request to interface 1", [&] { return usb_control_msg(first, 0xA1, GETSTATUS, 0, 1, buf, 6, 100); }, -ENOENT},
        {"first handle's request without a claim", [&] { return getStatus(first); }, 6},
        {"second handle's request", [&] { return getStatus(second); }, -EBUSY},
        {"second handle's claim", [&] { return usb_claim_interface(second, 0); }, -EBUSY},
        {"second handle's alternate setting", [&] { return usb_set_altinterface(second, 0); }, -EBUSY},
        {"first handle releases the implicit claim", [&] { return usb_release_interface(first, 0); }, 0},
        {"second handle's request now", [&] { return getStatus(second); }, 6},
        {"first handle's request now", [&] { return getStatus(first); }, -EBUSY},
        {"second handle closes", [&] { return usb_close(second); }, 0},
        {"first handle's request after the close", [&] { return getStatus(first); }, 6},
        {"first handle releases", [&] { return usb_release_interface(first, 0); }, 0},
    };
    // Each step starts from the claim the previous ones left behind. The request to interface 1
    // fails and claims nothing, the first handle then takes interface 0 by using it, and the
    // second is refused until that claim is released. Closing the second handle also drops its
    // claim, so the first one succeeds again without an explicit claim.
    for (const auto& step : steps) EXPECT_EQ(step.expected, step.call()) << step.what;
    EXPECT_EQ(0, usb_close(first));
}

// The other process of the test below: configures its own bus over the same chip, then claims
// (or sends a request without claiming) and ends without releasing anything, its exit code
// saying what it got.
[[noreturn]] void claimAndExit(const dfusim::Config& c, bool byRequest) {
    dfusim::configure(c);
    std::vector<struct usb_device*> devices = scan();
    usb_dev_handle* h = devices.size() == 1 ? usb_open(devices[0]) : nullptr;
    // 100 and 101 are kept for failures that are not a small errno: 100 means there was no device
    // to open, 101 an error number too large to pass on.
    if (h == nullptr) _exit(100);
    char buf[6];
    int r = byRequest ? usb_control_msg(h, 0xA1, GETSTATUS, 0, 0, buf, 6, 100) : usb_claim_interface(h, 0);
    // An exit code cannot be negative, so the errno travels with its sign removed: -16 ends as 16,
    // a 6-byte answer as 0, and -110 as 101. _exit skips destructors and exit handlers, so nothing
    // gets released on the way out, and a forked child does not run on into the parent's tests.
    _exit(r >= 0 ? 0 : (r > -100 ? -r : 101));
}

#ifdef _WIN32
// Windows cannot fork: the other process is this program started again for this test alone,
// told by the environment what to do.
TEST(ClaimChild, ClaimsWhenStartedAsTheOtherProcess) {
    const char* dir = std::getenv("DFUSIM_TEST_CLAIM_DIR");
    // In an ordinary run the variable is unset and this test skips itself; it does its work when
    // claimInAnotherProcess starts it.
    if (dir == nullptr) GTEST_SKIP() << "the other process of Handles.ClaimsAreExclusiveAcrossProcesses";
    dfusim::Config c = config();
    c.stateDir = std::strcmp(dir, "-") == 0 ? "" : dir;
    claimAndExit(c, std::getenv("DFUSIM_TEST_CLAIM_BY_REQUEST") != nullptr);
}

int claimInAnotherProcess(const dfusim::Config& c, bool byRequest) {
    // A configuration without a state directory is passed as "-", so the variable is set in both
    // cases and the child does not mistake itself for an ordinary run.
    std::vector<std::pair<std::string, std::string>> env = {
        {"DFUSIM_TEST_CLAIM_DIR", c.stateDir.empty() ? "-" : c.stateDir}};
    if (byRequest) env.push_back({"DFUSIM_TEST_CLAIM_BY_REQUEST", "1"});
    const int code = portable::runSelf("ClaimChild.*", env);
    // -1000 lies outside the range the child can report, so a process that failed to run cannot
    // pass for a refused claim. Exit code 16 comes back as -16.
    return code < 0 ? -1000 : -code;
}
#else
// Another process preloading the simulator with the same state directory. Returns what it
// got: 0 or a negative errno.
int claimInAnotherProcess(const dfusim::Config& c, bool byRequest) {
    pid_t child = fork();
    // claimAndExit does not return, so the code below runs in the parent alone.
    if (child == 0) claimAndExit(c, byRequest);
    int status = 0;
    // The test for a failed fork has to come first: waitpid with -1 would wait for whichever child
    // ends next. A child killed by a signal has no exit code and also gives -1000.
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1000;
    return -WEXITSTATUS(status);
}
#endif

TEST(Handles, ClaimsAreExclusiveAcrossProcesses) {
    simpedal::StateDir state("dfusim-claim");
    ASSERT_TRUE(state.ok());
    // The same configuration goes to this process and to the children; the shared state directory
    // is what makes their separate buses stand for one chip.
    const dfusim::Config c = state.keep(config());
    dfusim::configure(c);
    {
        Host holder;
        ASSERT_TRUE(holder.ok());
        // Tried both ways, by an explicit claim and by a plain request, because the implicit claim
        // must respect another process's claim too.
        EXPECT_EQ(-EBUSY, claimInAnotherProcess(c, false));
        EXPECT_EQ(-EBUSY, claimInAnotherProcess(c, true));
        EXPECT_EQ(0, holder.close().first);
        // The same explicit claim that was refused above succeeds once the holder has closed, so
        // the refusal came from the holder and not from the setup.
        EXPECT_EQ(0, claimInAnotherProcess(c, false));
    }
    // The process that claimed by request ended without releasing: its claim ended with it.
    EXPECT_EQ(0, claimInAnotherProcess(c, true));
    // The parent starts afresh on the same state directory and must get the interface, although
    // neither successful child released it.
    dfusim::configure(c);
    {
        Host after;
        EXPECT_TRUE(after.ok());
    }
    // Without a state directory each process has a chip of its own.
    dfusim::configure(config());
    Host alone;
    ASSERT_TRUE(alone.ok());
    // The parent still holds its own interface at this point, so success here shows that the
    // claims are not connected.
    EXPECT_EQ(0, claimInAnotherProcess(config(), false));
    alone.close();
    EXPECT_TRUE(state.remove());
}

TEST(Handles, StaleAfterConfigure) {
    dfusim::configure(config());
    Host host;
    ASSERT_TRUE(host.ok());
    // A second configure, even with equal settings, replaces the bus and cuts off handles opened
    // before it.
    dfusim::configure(config());
    EXPECT_EQ(-ENODEV, host.status().result);
    EXPECT_EQ(nullptr, usb_device(host.handle()));
    // Requests fail on the stale handle, but closing it must still succeed so the caller can
    // dispose of it. The first half of the pair is left unchecked.
    EXPECT_EQ(0, host.close().second);
}

TEST(Bus, HostsOnSeveralThreadsShareOneBus) {
    dfusim::Config c = config();
    c.devices = 2;
    // The log supplies the evidence here: a lost or doubled entry would show up in the counts
    // after the threads have ended.
    c.log = true;
    dfusim::configure(c);
    Host first(0), second(1);  // scanning stays on one thread, as with libusb
    ASSERT_TRUE(first.ok() && second.ok());
    auto worker = [](Host* host) {
        for (int i = 0; i < 300; ++i) host->status();
    };
    std::thread a(worker, &first), b(worker, &second);
    // The main thread reads the clock while both workers advance it, so that reads and transfers
    // overlap.
    for (int i = 0; i < 300; ++i) dfusim::virtualTimeMicros();
    // Both threads must have ended before the log is taken by reference and walked, since a worker
    // could otherwise still be adding to it.
    a.join();
    b.join();
    const std::vector<dfusim::LogEntry>& log = dfusim::transferLog();
    ASSERT_EQ(600u, log.size());
    std::set<uint32_t> sequences;
    for (const dfusim::LogEntry& e : log) {
        sequences.insert(e.sequence);
        EXPECT_EQ(6, e.result);
    }
    // 600 entries with 600 different numbers mean that no sequence number was handed out twice.
    EXPECT_EQ(600u, sequences.size());
    // Two threads with 300 status requests of 3000 microseconds each give 1,800,000. The devices
    // share one clock that adds up their transfers, and opening the hosts costs no virtual time.
    EXPECT_EQ(600u * 3000u, dfusim::virtualTimeMicros());
}

TEST(Log, RecordsEveryControlTransfer) {
    simpedal::StateDir scratch("dfusim-log");
    ASSERT_TRUE(scratch.ok());
    const std::string file = scratch.file("log.txt");
    dfusim::Config c = config();
    c.log = true;
    c.logFile = file;
    dfusim::configure(c);
    {
        Host host;
        host.status();
        host.selectUnit(0);
        // This stall is what puts the device into the error state, which is why the upload after
        // it stalls as well. The order of these calls fixes the order of the log entries below.
        host.out(DETACH, 0);  // stalls
        host.upload(4);       // stalls in dfuERROR
    }
    const std::vector<dfusim::LogEntry>& log = dfusim::transferLog();
    // Four calls, four entries: opening and claiming leave no trace in the log, and a stalled
    // transfer is recorded like a completed one.
    ASSERT_EQ(4u, log.size());
    EXPECT_EQ(1u, log[0].sequence);
    EXPECT_EQ(0xA1, log[0].bmRequestType);
    EXPECT_EQ(6, log[0].result);
    EXPECT_EQ(2u, log[1].sequence);
    EXPECT_EQ((std::vector<uint8_t>{0x06, 0x03, 0x00, 0x00}), log[1].data);
    EXPECT_EQ(-32, log[2].result);
    EXPECT_EQ(4, log[3].wLength);
    const std::string expected =
        "1 a1 03 0000 0000 6 6 000000000200\n"
        "2 21 01 0000 0000 4 4 06030000\n"
        "3 21 00 0000 0000 0 -32 -\n"
        "4 a1 02 0000 0000 4 -32 -\n";
    EXPECT_EQ(expected, dfusim::logText());
    // The file is read while the simulator is still configured to write it, so every line must
    // have reached it by the time its transfer returns.
    std::ifstream in(file);
    std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(expected, written);

    dfusim::clearLog();
    EXPECT_TRUE(dfusim::transferLog().empty());
    c.log = false;
    c.logFile.clear();
    dfusim::configure(c);
    // With logging off a transfer must leave the log empty. The log was cleared before, so an
    // entry could only come from this host.
    Host quiet;
    quiet.status();
    EXPECT_TRUE(dfusim::transferLog().empty());
}

TEST(Clock, TransfersAndFlashWorkTakeFullSpeedTime) {
    dfusim::configure(config());
    Host host;
    ASSERT_TRUE(host.ok());
    // The times follow from 1000 microseconds each for setup, status and every packet of up to 64
    // bytes, plus 5000 per flash page. 592 bytes need 10 packets, so 12000. 512 bytes from 0x2000
    // stay in one page, while from 0x3100 they run past 0x3200 into a second. The last row adds a
    // 3000 command to 16 packets plus 2, 18000.
    const struct {
        const char* what;
        std::function<void()> act;
        uint64_t micros;
    } rows[] = {
        {"GETSTATUS: setup, one packet, status", [&] { host.status(); }, 3000},
        {"zero-length request", [&] { host.out(ABORT, 0); }, 2000},
        {"592-byte message and one page write",
         [&] { host.download(programmingMessage(0x2000, std::vector<uint8_t>(512, 0), true, false)); }, 12000 + 5000},
        {"message across two flash pages",
         [&] { host.download(programmingMessage(0x3100, std::vector<uint8_t>(512, 0), true, false)); }, 12000 + 10000},
        {"chip erase: 240 pages", [&] { host.erase(0xFF); }, 3000 + 240 * 5000},
        {"1024-byte upload", [&] { host.rangeCommand(0, 0x2000, 0x23FF); host.upload(1024); }, 3000 + 18000},
    };
    for (const auto& row : rows) {
        // The clock keeps running from row to row, so each row is judged by the difference and not
        // by the absolute time.
        uint64_t before = dfusim::virtualTimeMicros();
        row.act();
        EXPECT_EQ(row.micros, dfusim::virtualTimeMicros() - before) << row.what;
    }
    dfusim::configure(config());
    EXPECT_EQ(0u, dfusim::virtualTimeMicros());
}

}  // namespace
