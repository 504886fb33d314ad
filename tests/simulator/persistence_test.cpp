// The state directory: the chip survives from one configuration (or process) to the next.
#include "host.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>

#include "portable.h"
#include "sim_pedal.h"

using namespace simtest;

namespace {

class StateDir : public ::testing::Test {
protected:
    void SetUp() override {
        dir = state.path();
        ASSERT_FALSE(dir.empty());
    }
    void TearDown() override { ASSERT_TRUE(state.remove()); }
    dfusim::Config stateConfig(const char* target = "at32uc3b0128") { return state.keep(config(target)); }
    std::vector<uint8_t> file(const std::string& name) { return state.read(name); }
    bool exists(const std::string& name) {
        struct stat st;
        return stat((dir + "/" + name).c_str(), &st) == 0;
    }
    std::vector<std::string> entries() {
        std::vector<std::string> names;
        if (DIR* d = opendir(dir.c_str())) {
            while (dirent* e = readdir(d)) {
                std::string n = e->d_name;
                if (n != "." && n != "..") names.push_back(n);
            }
            closedir(d);
        }
        return names;
    }
    simpedal::StateDir state{"dfusim-state"};
    std::string dir;
};

TEST_F(StateDir, FreshChipIsWrittenOnFirstUse) {
    const struct {
        const char* target;
        std::vector<std::pair<const char*, size_t>> files;  // name, size
        std::vector<const char*> absent;
    } rows[] = {
        {"at32uc3b0128", {{"flash.bin", 131072}, {"eeprom.bin", 0}, {"user.bin", 512}, {"fuses.bin", 32}}, {"config.bin"}},
        {"at90usb1287", {{"flash.bin", 131072}, {"eeprom.bin", 4096}, {"config.bin", 5}}, {"user.bin", "fuses.bin"}},
    };
    for (const auto& row : rows) {
        dfusim::configure(config());  // the previous chip is saved on the way out: let go first
        ASSERT_TRUE(portable::emptyDir(dir));
        dfusim::configure(stateConfig(row.target));
        for (const auto& f : row.files) {
            ASSERT_TRUE(exists(f.first)) << row.target << " " << f.first;
            EXPECT_EQ(f.second, file(f.first).size()) << row.target << " " << f.first;
        }
        for (const char* name : row.absent) EXPECT_FALSE(exists(name)) << row.target << " " << name;
        EXPECT_EQ(dfusim::flash(), file("flash.bin"));
    }
    std::vector<uint8_t> flash = file("flash.bin");
    EXPECT_NE(0xFF, flash[131072 - 1]);  // AVR bootloader at the top
    EXPECT_EQ(0xFF, flash[0]);
}

TEST_F(StateDir, SecondConfigurationSeesTheFirstOnesWork) {
    dfusim::configure(stateConfig());
    {
        Host host;
        ASSERT_EQ(3, host.erase(0xFF));
        ASSERT_EQ(0, host.status().bStatus);
        ASSERT_EQ(4, host.selectUnit(0));
        ASSERT_EQ(0, host.program(0x2000, {0x12, 0x34}, true));
        ASSERT_EQ(4, host.selectUnit(3));
        ASSERT_EQ(0, host.program(31, {0x01}, true));
        ASSERT_EQ(4, host.selectUnit(6));
        ASSERT_EQ(0, host.program(0, std::vector<uint8_t>(512, 0xA5), true));
        // In the files as soon as the chip has written it, as a chip holds what it wrote.
        EXPECT_EQ(0x12, file("flash.bin")[0x2000]);
        EXPECT_EQ(1, file("fuses.bin")[31]);
        EXPECT_EQ(0xA5, file("user.bin")[511]);
    }
    EXPECT_EQ(0x12, file("flash.bin")[0x2000]);

    dfusim::configure(stateConfig());
    EXPECT_EQ(0x12, dfusim::flash()[0x2000]);
    EXPECT_EQ(0x34, dfusim::flash()[0x2001]);
    EXPECT_EQ(1, dfusim::fuses()[31]);
    EXPECT_EQ(std::vector<uint8_t>(512, 0xA5), dfusim::userPage());
    Host host;
    ASSERT_EQ(4, host.selectUnit(0));
    EXPECT_EQ(0, host.program(0x2000, {0xFF}, true));
    EXPECT_EQ(std::vector<uint8_t>{0x12}, host.read(0x2000, 0x2000));  // still not erased

    // Changes made through the C++ API reach the files too.
    dfusim::eeprom();  // nothing to change on AVR32, but harmless
    dfusim::flash()[0x4000] = 0x00;
    dfusim::configure(stateConfig());
    EXPECT_EQ(0x00, dfusim::flash()[0x4000]);
    EXPECT_EQ(0x00, file("flash.bin")[0x4000]);
}

TEST_F(StateDir, StartSavesBeforeTheDeviceLeaves) {
    dfusim::configure(stateConfig());
    Host host;
    ASSERT_EQ(0, host.program(0x2100, {0x00}, true));
    ASSERT_EQ(5, host.download({0x04, 0x03, 0x01, 0x00, 0x00}));
    ASSERT_EQ(0, host.download({}));
    EXPECT_EQ(0x00, file("flash.bin")[0x2100]);
}

// Another process may have changed the chip since this one configured: the claim takes the chip
// as the files hold it then, and writes only what this process's commands change.
TEST_F(StateDir, ClaimTakesTheChipAsTheFilesHoldIt) {
    dfusim::configure(stateConfig());
    std::vector<uint8_t> other = file("flash.bin");
    other[0x3000] = 0x5A;
    {
        std::ofstream out(dir + "/flash.bin", std::ios::binary | std::ios::in | std::ios::out);
        out.seekp(0x3000);
        out.put(0x5A);
    }
    Host host;
    ASSERT_TRUE(host.ok());
    ASSERT_EQ(4, host.selectUnit(6));
    ASSERT_EQ(0, host.program(0, {0x42}, true));
    ASSERT_EQ(4, host.selectUnit(0));
    EXPECT_EQ(std::vector<uint8_t>{0x5A}, host.read(0x3000, 0x3000));
    host.close();
    EXPECT_EQ(other, file("flash.bin"));
    EXPECT_EQ(0x42, file("user.bin")[0]);
}

// The replug file: touching it plugs the pedal in again, into its bootloader, with the memories
// its files hold; handles on the device as it was are gone.
TEST_F(StateDir, ReplugFileBringsThePedalBackIntoItsBootloader) {
    auto replug = [&] { std::ofstream(dir + "/replug", std::ios::app) << "x"; };  // grows: a new stamp each time
    dfusim::configure(stateConfig());
    Host host;
    ASSERT_TRUE(host.ok());
    EXPECT_EQ(-32, host.download({0x7F}));  // no such command: dfuERROR
    {
        std::ofstream out(dir + "/flash.bin", std::ios::binary | std::ios::in | std::ios::out);
        out.seekp(0x2000);
        out.put(0x11);
    }
    EXPECT_EQ(1u, scan().size());
    EXPECT_EQ(10, dfusim::dfuState());  // not touched yet: still the same device
    replug();
    ASSERT_EQ(1u, scan().size());
    EXPECT_EQ(-ENODEV, host.status().result);
    EXPECT_EQ(2, dfusim::dfuState());  // dfuIDLE
    EXPECT_EQ(0, dfusim::dfuStatus());
    EXPECT_EQ(0x11, dfusim::flash()[0x2000]);
    host.close();

    Host again;
    ASSERT_TRUE(again.ok());
    ASSERT_EQ(5, again.download({0x04, 0x03, 0x01, 0x00, 0x00}));
    ASSERT_EQ(0, again.download({}));
    EXPECT_TRUE(scan().empty());  // started: gone until plugged in again
    EXPECT_TRUE(scan().empty());
    replug();
    Host third;
    ASSERT_TRUE(third.ok());
    EXPECT_EQ(std::vector<uint8_t>{0x11}, third.read(0x2000, 0x2000));
    scan();
    EXPECT_EQ(6, third.status().result);  // one touch, one replug
}

TEST_F(StateDir, WrongSizedFileStartsAFreshChip) {
    {
        std::ofstream out(dir + "/flash.bin", std::ios::binary);
        out << "short";
    }
    testing::internal::CaptureStderr();
    dfusim::configure(stateConfig());
    EXPECT_NE(std::string::npos, testing::internal::GetCapturedStderr().find("flash.bin"));
    EXPECT_EQ(131072u, file("flash.bin").size());
    EXPECT_EQ(0xFF, dfusim::flash()[0x2000]);
}

TEST_F(StateDir, EachDeviceHasItsOwnFilesAndNoTemporaryIsLeft) {
    dfusim::Config c = stateConfig();
    c.devices = 2;
    dfusim::configure(c);
    dfusim::flash(1)[0x2000] = 0x01;
    dfusim::saveState();
    std::ifstream second(dir + "/device1/flash.bin", std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(second)), std::istreambuf_iterator<char>());
    ASSERT_EQ(131072u, bytes.size());
    EXPECT_EQ(0x01, bytes[0x2000]);
    EXPECT_EQ(0xFF, file("flash.bin")[0x2000]);
    for (const std::string& name : entries()) EXPECT_EQ(std::string::npos, name.find(".tmp")) << name;
}

}  // namespace
