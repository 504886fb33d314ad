// Naming devices by the port they sit in, and following the chosen one through a reset, over
// a sysfs tree of the test's own.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "arguments.h"
#include "dfu/dfu_bus.h"
#include "portable.h"

namespace {

// A bus of libusb 0.1 records, linked as usb_find_devices leaves them.
struct FakeBus {
    struct usb_bus bus {};
    std::vector<struct usb_device> devices;

    FakeBus(const char* dirname, const std::vector<const char*>& files) : devices(files.size())
    {
        snprintf(bus.dirname, sizeof(bus.dirname), "%s", dirname);
        for (size_t i = 0; i < files.size(); ++i) {
            snprintf(devices[i].filename, sizeof(devices[i].filename), "%s", files[i]);
            devices[i].bus = &bus;
            devices[i].next = (i + 1 < files.size()) ? &devices[i + 1] : nullptr;
        }
        bus.devices = devices.empty() ? nullptr : &devices[0];
    }
    const struct usb_device* operator[](const char* file) const
    {
        for (const struct usb_device& d : devices)
            if (0 == strcmp(d.filename, file)) return &d;
        return nullptr;
    }
};

class DfuBus : public ::testing::Test {
protected:
    std::string root;

    void SetUp() override
    {
        root = portable::makeTempDir("dfu_bus_test");
        ASSERT_FALSE(root.empty());
        dfu_bus_set_sysfs_root(root.c_str());
        dfu_bus_select(nullptr, nullptr);
    }
    void TearDown() override
    {
        dfu_bus_select(nullptr, nullptr);
        dfu_bus_set_sysfs_root(nullptr);
        portable::removeTree(root);
    }

    // One sysfs device directory with its bus and device numbers (or none, for an interface).
    void plug(const std::string& name, int busnum, int devnum)
    {
        const std::string dir = root + "/" + name;
        mkdir(dir.c_str(), 0700);
        if (busnum < 0) return;
        writeNumber(dir + "/busnum", busnum);
        writeNumber(dir + "/devnum", devnum);
    }
    static void writeNumber(const std::string& path, int value)
    {
        FILE* f = fopen(path.c_str(), "w");
        ASSERT_NE(nullptr, f);
        fprintf(f, "%d\n", value);
        fclose(f);
    }
    std::string portOf(const struct usb_device* device)
    {
        char port[DFU_BUS_NAME_LENGTH] = "x";
        return dfu_bus_port(device, port, sizeof(port)) ? std::string(port) : std::string("(none)");
    }
};

TEST_F(DfuBus, PortsAsSysfsNamesThem)
{
    plug("usb1", 1, 1);
    plug("1-1", 1, 2);
    plug("1-1.3", 1, 5);
    plug("1-1.3:1.0", -1, -1);
    plug("2-4", 2, 5);
    const FakeBus one("001", { "001", "002", "005", "009" });
    const FakeBus two("002", { "005" });

    EXPECT_EQ("1-1.3", portOf(one["005"]));
    EXPECT_EQ("1-1", portOf(one["002"]));
    EXPECT_EQ("2-4", portOf(two["005"]));
    EXPECT_EQ("(none)", portOf(one["001"]));  // a root hub is no port
    EXPECT_EQ("(none)", portOf(one["009"]));  // not in sysfs

    const FakeBus windows("bus-0", { "\\\\.\\libusb0-0001--0x03eb-0x2ff6" });
    EXPECT_EQ("(none)", portOf(&windows.devices[0]));
}

TEST_F(DfuBus, PortPathSyntax)
{
    // The bus owns the test; the parser's name for it gives the same answers. A port fits in
    // 64 bytes with its terminator.
    std::string hubs63 = "1-1", hubs64 = "1-11";
    for (int hub = 0; hub < 30; ++hub) {
        hubs63 += ".1";
        hubs64 += ".1";
    }
    for (const char* good : { "1-1", "1-1.3", "12-3.4.1", hubs63.c_str() }) {
        EXPECT_TRUE(dfu_bus_is_port_path(good)) << good;
        EXPECT_TRUE(arguments_is_port_path(good)) << good;
    }
    for (const char* bad : { "", "1", "1-", "-1", "1-1.", "1-.1", "1-a", "usb1", "1-1.3:1.0", "001:004", "1-1 ",
                             hubs64.c_str() }) {
        EXPECT_FALSE(dfu_bus_is_port_path(bad)) << bad;
        EXPECT_FALSE(arguments_is_port_path(bad)) << bad;
    }

    // --device takes either form.
    const struct {
        const char* value;
        const char* port;
        const char* bus;
    } cases[] = { { "1-1.3", "1-1.3", "" }, { "001:004", "", "001" } };
    for (const auto& c : cases) {
        programmer_arguments args;
        memset(&args, 0, sizeof(args));
        std::vector<std::string> words = { "brakka", "at32uc3b0128", "erase", "--device", c.value };
        std::vector<char*> argv;
        for (std::string& w : words) argv.push_back(&w[0]);
        ASSERT_EQ(0, parse_arguments(&args, static_cast<int>(argv.size()), argv.data())) << c.value;
        EXPECT_STREQ(c.port, args.device_port);
        EXPECT_STREQ(c.bus, args.device_bus);
    }
}

// A real kernel keeps the device's number through a reset; other stacks give a new one. Either
// way the chosen device is followed, and no other device is taken for it.
TEST_F(DfuBus, FollowsTheChosenDeviceThroughAReset)
{
    // No sysfs: by name alone.
    dfu_bus_set_sysfs_root((root + "/none").c_str());
    {
        FakeBus before("001", { "002", "005" });
        dfu_bus_select("1", "5");
        ASSERT_TRUE(dfu_bus_selected(before["005"]));
        EXPECT_FALSE(dfu_bus_selected(before["002"]));
        dfu_bus_follow_reset(before["005"]);
        EXPECT_STREQ("001:005", dfu_bus_name_before_reset());

        const FakeBus kept("001", { "002", "005" });
        EXPECT_TRUE(dfu_bus_selected(kept["005"]));
        EXPECT_FALSE(dfu_bus_selected(kept["002"]));
        const FakeBus renumbered("001", { "002", "007" });
        EXPECT_TRUE(dfu_bus_selected(renumbered["007"]));
        EXPECT_FALSE(dfu_bus_selected(renumbered["002"]));
        const FakeBus otherBus("002", { "007" });
        EXPECT_FALSE(dfu_bus_selected(otherBus["007"]));
    }

    // With sysfs the port decides: a pedal plugged in elsewhere meanwhile is not taken.
    dfu_bus_set_sysfs_root(root.c_str());
    for (const bool byPort : { false, true }) {
        SCOPED_TRACE(byPort ? "by port" : "by name");
        plug("1-1.3", 1, 5);
        plug("1-2", 1, 2);
        const FakeBus before("001", { "002", "005" });
        if (byPort)
            dfu_bus_select_port("1-1.3");
        else
            dfu_bus_select("001", "005");
        ASSERT_TRUE(dfu_bus_selected(before["005"]));
        EXPECT_FALSE(dfu_bus_selected(before["002"]));
        dfu_bus_follow_reset(before["005"]);

        plug("1-1.3", 1, 7);
        plug("1-4", 1, 8);
        const FakeBus after("001", { "002", "007", "008" });
        EXPECT_TRUE(dfu_bus_selected(after["007"]));
        EXPECT_FALSE(dfu_bus_selected(after["008"]));
        EXPECT_FALSE(dfu_bus_selected(after["002"]));
        EXPECT_STREQ("001:005", dfu_bus_name_before_reset());
    }
}

}  // namespace
