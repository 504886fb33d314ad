// The simulated bus shared by the libusb entry points and the C++ API.
#ifndef DFUSIM_GLOBAL_H
#define DFUSIM_GLOBAL_H

#include "dfusim.h"
#include "sim_device.h"
#include "sim_state.h"

#include <usb.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace dfusim {
namespace detail {

// A usb_device entry with the descriptor tree it points into.
struct DeviceNode {
    struct usb_device dev {};
    usb_config_descriptor config{};
    usb_interface iface{};
    usb_interface_descriptor alt{};
    std::vector<uint8_t> dfuFunctional;
    int index = 0;             // which simulated device
    uint32_t enumeration = 0;  // which appearance of it on the bus
};

struct Slot {
    std::unique_ptr<Device> device;
    bool present = true;                 // on the bus
    bool gone = false;                   // removed for good: no later re-enumeration
    bool arriving = false;               // not plugged in yet: appears Config::arriveAfterMs after the first scan
    uint32_t enumeration = 1;            // bumps each time the device re-enumerates or leaves
    std::string stateDir;                // where its memories live, empty: in this process only
    std::unique_ptr<MemoryStore> store;  // its files in stateDir, mapped while a handle holds the claim
    std::string replugStamp;             // of stateDir/replug when last looked at
};

struct Handle {
    uint64_t generation = 0;
    int index = 0;
    uint32_t enumeration = 0;
    struct usb_device* dev = nullptr;
    bool claimed = false;
    int claimLock = -1;             // token of the cross-process claim lock, -1 when none is held
    bool orderlyDeparture = false;  // the host reset the device itself: release still succeeds
    bool readOnly = false;          // opened without write access: every request fails -EPERM
};

struct Sim {
    std::mutex mutex;
    bool configured = false;
    Config config;
    uint64_t generation = 0;
    std::vector<Slot> slots;
    std::unique_ptr<usb_bus> bus;
    bool bussesFound = false;
    bool scanned = false;  // the host has looked at the bus
    std::chrono::steady_clock::time_point firstScan;
    std::vector<std::unique_ptr<DeviceNode>> nodes;  // every usb_device handed out since configure()
    std::vector<DeviceNode*> listed;                 // what the bus list shows now
    uint8_t nextDevnum = 2;
    std::set<Handle*> handles;
    std::vector<LogEntry> log;
    uint32_t sequence = 0;
    uint64_t clockMicros = 0;
    std::string lastError;
    int debugLevel = 0;

    ~Sim();
};

Sim& sim();
// Configures from the environment once, unless configure() was called. Caller holds the lock.
void ensureConfiguredLocked();
void configureLocked(const Config& config);
// Saves device `index`'s memories to its state directory if they changed.
void saveStateLocked(int index);
// The claim of device `index` was taken: its memories as the files hold them now (or, when
// this process changed them through the C++ API, those changes to the files).
void claimStateLocked(int index);
// The claim is given back: saved, and the files are let go.
void releaseStateLocked(int index);
// Passes what the last command changed on to the files.
void writeThroughLocked(int index);
// The device is plugged in again, into its bootloader, with the memories its files hold.
void replugLocked(int index);
void appendLogLocked(const LogEntry& entry);

}  // namespace detail
}  // namespace dfusim

#endif
