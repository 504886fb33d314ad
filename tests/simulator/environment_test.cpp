// Preload mode takes its configuration from DFUSIM_* variables.
#include "host.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#ifndef _WIN32
#include <sys/wait.h>
#endif
#include <unistd.h>

#include "portable.h"
#include "sim_pedal.h"

using namespace simtest;

namespace {

// Feeds DFUSIM_* settings to dfusim::configureFromEnvironment() and checks the simulated bus that
// results. Each table row gives variables, the expected error output and a check that drives the
// bus through Host and scan(); the fixture clears this list of variables around each row, so a
// variable used in a row must also be listed here or it leaks into later tests. The file outputs
// have tests of their own, and the clock file needs a second process because its line is written
// at process exit.
const char* const kVariables[] = {"DFUSIM_TARGET",        "DFUSIM_STATE",         "DFUSIM_LOG",
                                  "DFUSIM_FAULTS",        "DFUSIM_DEVICES",       "DFUSIM_START_STATE",
                                  "DFUSIM_WRITE_PROTECT", "DFUSIM_READ_PROTECT",  "DFUSIM_RESET_LATE",
                                  "DFUSIM_START_AS_APP",  "DFUSIM_APP_PRODUCT",   "DFUSIM_CLOCK",
                                  "DFUSIM_ARRIVE_MS"};

// One case of the table: an empty env exercises the defaults, and check runs once the simulator is
// configured.
struct EnvRow {
    const char* name;
    std::map<std::string, std::string> env;
    const char* message;  // expected in the standard error stream, or null for silence
    std::function<void()> check;
};

// The five-byte command alone does not start the application; the empty download after it does. A
// failed ASSERT returns only from this helper, so the calling check carries on with its own
// expectations.
void startApplication() {
    Host host;
    ASSERT_EQ(5, host.download({0x04, 0x03, 0x01, 0x00, 0x00}));
    ASSERT_EQ(0, host.download({}));
}

// Row names become test name suffixes, so they must be unique and hold only characters that
// GoogleTest accepts.
const EnvRow kRows[] = {
    {"Defaults", {}, nullptr,
     [] {
         std::vector<struct usb_device*> devices = scan();
         ASSERT_EQ(1u, devices.size());
         EXPECT_EQ(0x2FF6, devices[0]->descriptor.idProduct);
         // State 2 is dfuIDLE, the start state when none is configured.
         EXPECT_EQ(2, dfusim::dfuState());
         EXPECT_EQ(0, Host().program(0x2000, {0x00}, true));
     }},
    {"TargetAndDevices", {{"DFUSIM_TARGET", "AT90USB162"}, {"DFUSIM_DEVICES", "2"}}, nullptr,
     [] {
         std::vector<struct usb_device*> devices = scan();
         ASSERT_EQ(2u, devices.size());
         // Looking at the second device shows that the target applies beyond the first one.
         EXPECT_EQ(0x2FFA, devices[1]->descriptor.idProduct);
         EXPECT_EQ(16384u, dfusim::flash(1).size());
     }},
    {"StartStatePerDevice", {{"DFUSIM_DEVICES", "3"}, {"DFUSIM_START_STATE", "dfuERROR, appIDLE"}}, nullptr,
     [] {
         // Entries match devices by position and may have spaces around them: device 0 gets
         // dfuERROR (10), device 1 appIDLE (0), and device 2, with no entry, stays in dfuIDLE (2).
         EXPECT_EQ(10, dfusim::dfuState(0));
         EXPECT_EQ(0, dfusim::dfuState(1));
         EXPECT_EQ(2, dfusim::dfuState(2));
     }},
    {"OneStartStateForAll", {{"DFUSIM_DEVICES", "2"}, {"DFUSIM_START_STATE", "dfuDNLOAD-IDLE"}}, nullptr,
     [] {
         // A single entry covers every device, whereas a list of two leaves the third at its
         // default.
         EXPECT_EQ(5, dfusim::dfuState(0));
         EXPECT_EQ(5, dfusim::dfuState(1));
     }},
    {"WriteProtect", {{"DFUSIM_WRITE_PROTECT", "1"}}, nullptr,
     [] { EXPECT_EQ(-32, Host().program(0x2000, {0x00}, true)); }},
    {"ProtectFlagsOff", {{"DFUSIM_WRITE_PROTECT", "0"}, {"DFUSIM_READ_PROTECT", "no"}}, nullptr,
     [] {
         // Both "0" and "no" must mean off: the write shows there is no write protection, the read
         // back no read protection. The end address is inclusive, so 0x2000 to 0x2000 is one byte.
         Host host;
         EXPECT_EQ(0, host.program(0x2000, {0x00}, true));
         EXPECT_EQ(std::vector<uint8_t>{0x00}, host.read(0x2000, 0x2000));
     }},
    {"ReadProtect", {{"DFUSIM_READ_PROTECT", "1"}}, nullptr,
     [] {
         Host host;
         // A refused read gives no bytes; the reason comes from the next GETSTATUS.
         EXPECT_TRUE(host.read(0x2000, 0x2000).empty());
         EXPECT_EQ(2, host.status().bStatus);
     }},
    {"Faults", {{"DFUSIM_FAULTS", "1:error=-5"}}, nullptr,
     [] {
         Host host;
         // The fault is tied to transfer 1, so the second GETSTATUS gets its full six bytes again.
         EXPECT_EQ(-EIO, host.status().result);
         EXPECT_EQ(6, host.status().result);
     }},
    {"BadFaultsAreIgnored", {{"DFUSIM_FAULTS", "1:error=-5;2:boom"}}, "DFUSIM_FAULTS",
     [] { EXPECT_EQ(6, Host().status().result); }},
    {"BadDeviceCount", {{"DFUSIM_DEVICES", "many"}}, "DFUSIM_DEVICES", [] { EXPECT_EQ(1u, scan().size()); }},
    {"UnknownStartState", {{"DFUSIM_START_STATE", "sleeping"}}, "sleeping", [] { EXPECT_EQ(2, dfusim::dfuState()); }},
    {"ResetLate", {{"DFUSIM_RESET_LATE", "1"}}, nullptr,
     [] {
         {
             Host host;
             ASSERT_EQ(0, usb_reset(host.handle()));
         }
         // The reset itself returned 0, yet a scan straight after it finds no device.
         EXPECT_TRUE(scan().empty());
     }},
    {"StartAsApplication", {{"DFUSIM_START_AS_APP", "1"}, {"DFUSIM_APP_PRODUCT", "0x6001"}}, nullptr,
     [] {
         startApplication();
         std::vector<struct usb_device*> devices = scan();
         ASSERT_EQ(1u, devices.size());
         EXPECT_EQ(0x6001, devices[0]->descriptor.idProduct);
     }},
    {"ArrivesLater", {{"DFUSIM_ARRIVE_MS", "300"}, {"DFUSIM_DEVICES", "2"}}, nullptr,
     [] {
         // The clock starts at the first scan, not at configuration.
         usleep(400 * 1000);
         // 400 ms have passed since configuration, more than the 300 ms delay, so a clock started
         // there would already show the devices.
         EXPECT_TRUE(scan().empty());
         EXPECT_FALSE(dfusim::onBus());
         usleep(150 * 1000);
         // About 150 ms after the first scan, still short of 300.
         EXPECT_TRUE(scan().empty());
         usleep(250 * 1000);
         // At least 150 + 250 = 400 ms after the first scan, so both devices have arrived.
         EXPECT_EQ(2u, scan().size());
         EXPECT_TRUE(dfusim::onBus(1));
     }},
    {"BadArrival", {{"DFUSIM_ARRIVE_MS", "soon"}}, "DFUSIM_ARRIVE_MS", [] { EXPECT_EQ(1u, scan().size()); }},
    {"StartWithoutApplication", {}, nullptr,
     [] {
         startApplication();
         // With no application configured the device leaves the bus and is not listed again,
         // unlike in StartAsApplication.
         EXPECT_TRUE(scan().empty());
     }},
};

class Environment : public ::testing::TestWithParam<EnvRow> {
protected:
    void SetUp() override {
        // Variables inherited from the calling shell would otherwise change the defaults that the
        // rows expect.
        for (const char* v : kVariables) portable::unsetEnv(v);
    }
    void TearDown() override {
        for (const char* v : kVariables) portable::unsetEnv(v);
    }
};

TEST_P(Environment, ConfiguresTheBus) {
    const EnvRow& row = GetParam();
    for (const auto& kv : row.env) portable::setEnv(kv.first.c_str(), kv.second.c_str());
    // Capture spans only the configuration call, so output from the row's check cannot end up in
    // the compared text.
    testing::internal::CaptureStderr();
    dfusim::configureFromEnvironment();
    std::string err = testing::internal::GetCapturedStderr();
    // A message need only appear somewhere in the output, but a row without one demands complete
    // silence.
    if (row.message) EXPECT_NE(std::string::npos, err.find(row.message)) << err;
    else EXPECT_EQ("", err);
    row.check();
}

INSTANTIATE_TEST_SUITE_P(Variables, Environment, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<EnvRow>& info) { return info.param.name; });

TEST(EnvironmentFiles, StateDirectoryAndLogFile) {
    simpedal::StateDir files("dfusim-env");
    const std::string dir = files.path();
    ASSERT_FALSE(dir.empty());
    const std::string state = std::string(dir) + "/chip";
    const std::string log = std::string(dir) + "/transfers.log";
    portable::setEnv("DFUSIM_STATE", state.c_str());
    portable::setEnv("DFUSIM_LOG", log.c_str());
    dfusim::configureFromEnvironment();
    // This test has no fixture to clean up, so the variables go as soon as they are read, before
    // any ASSERT can return early.
    portable::unsetEnv("DFUSIM_STATE");
    portable::unsetEnv("DFUSIM_LOG");
    {
        Host host;
        ASSERT_EQ(0, host.program(0x2000, {0x42}, true));
    }
    // Read and closed at once: Windows cannot remove a file that is still open.
    std::vector<char> bytes;
    {
        std::ifstream flash(state + "/flash.bin", std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(flash), std::istreambuf_iterator<char>());
    }
    // The file is the whole 128 KiB flash image, with the chip address as file offset.
    ASSERT_EQ(131072u, bytes.size());
    EXPECT_EQ(0x42, bytes[0x2000]);
    std::string text;
    {
        std::ifstream in(log);
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // A log line holds the transfer number, request type, request, value, index, requested length,
    // result and data. Position 0 pins this one to the start of the file.
    EXPECT_EQ(0u, text.find("1 21 01 0000 0000 81 81 01002000200000"));
    // The GETSTATUS reply begins with status 00 and then the poll time 05 00 00, low byte first,
    // which is 5 ms.
    EXPECT_NE(std::string::npos, text.find("\n2 a1 03 0000 0000 6 6 00050000"));
    ASSERT_TRUE(files.remove());
}

#ifdef _WIN32
// Windows cannot fork: the other process is this program started again for this test alone.
TEST(ClockChild, ScansAndExitsWhenStartedAsTheOtherProcess) {
    // Only the parent test sets this variable, so an ordinary run skips here.
    const char* statuses = std::getenv("DFUSIM_TEST_CLOCK_STATUSES");
    if (statuses == nullptr) GTEST_SKIP() << "the other process of EnvironmentFiles.ClockFileGetsEachProcessTimeAtExit";
    dfusim::configureFromEnvironment();
    Host host;
    for (int i = 0; i < std::atoi(statuses); ++i) host.status();
    std::exit(0);
}
#endif

// A process that preloads the simulator leaves its virtual time in DFUSIM_CLOCK when it ends,
// one line per process.
TEST(EnvironmentFiles, ClockFileGetsEachProcessTimeAtExit) {
    simpedal::StateDir scratch("dfusim-clock");
    const std::string dir = scratch.path();
    ASSERT_FALSE(dir.empty());
    const std::string clock = dir + "/clock";
    for (int statuses : {1, 2}) {
        // fork() copies unflushed stdio buffers, and the child's exit would then print their
        // contents a second time.
        std::fflush(nullptr);
#ifdef _WIN32
        ASSERT_EQ(0, portable::runSelf("ClockChild.*", {{"DFUSIM_CLOCK", clock},
                                                        {"DFUSIM_TEST_CLOCK_STATUSES", std::to_string(statuses)}}));
#else
        pid_t child = fork();
        if (child == 0) {
            setenv("DFUSIM_CLOCK", clock.c_str(), 1);
            dfusim::configureFromEnvironment();
            Host host;
            for (int i = 0; i < statuses; ++i) host.status();
            // std::exit runs the exit handlers, which _exit would skip, and keeps the child from
            // going on with the remaining tests.
            std::exit(0);
        }
        int status = 0;
        // Waiting for each child before starting the next fixes the order of lines in the clock
        // file.
        ASSERT_EQ(child, waitpid(child, &status, 0));
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
#endif
    }
    std::string text;
    {
        std::ifstream in(clock);
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Each GETSTATUS costs 3000 virtual microseconds here. The second process reports 2 transfers,
    // not 3, because it counts from zero, and its line is added after the first.
    EXPECT_EQ("virtual-us 3000 transfers 1\nvirtual-us 6000 transfers 2\n", text);
}

}  // namespace
