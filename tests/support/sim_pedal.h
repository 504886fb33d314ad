// The simulated pedal for the suites that link it (dfusim): the bus, a plain
// claim on one of its devices, a state directory for its memories and questions
// to its transfer log. The engine's own code is not used here, so that the
// simulator's suites can use it too.
#ifndef FLASHKEEL_TESTS_SIM_PEDAL_H
#define FLASHKEEL_TESTS_SIM_PEDAL_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <usb.h>

#include "dfusim.h"

namespace simpedal {

// The simulator's defaults for one chip: one device in dfuIDLE, no faults, the
// log kept.
dfusim::Config configFor(const std::string& target);

// Every device on the bus after a fresh scan, in bus order.
std::vector<struct usb_device*> scanBus();

// The devices of a fresh scan with these ids, in bus order.
std::vector<struct usb_device*> devicesWith(uint16_t vendor, uint16_t product);

// A device opened and claimed with plain library calls (open, configuration 1,
// claim), which make no control transfer: fault numbers then count from the
// first transfer of the code under test. Released and closed when it goes.
class Claim {
public:
    Claim() = default;
    ~Claim();
    Claim(const Claim&) = delete;
    Claim& operator=(const Claim&) = delete;

    // False, with nothing left open, when any of the three calls fails.
    bool take(struct usb_device* device, int interface);
    // Hands the open handle over: the caller releases and closes it (see letGo).
    usb_dev_handle* detach();
    void close();

    usb_dev_handle* handle() const
    {
        return handle_;
    }
    int interface() const
    {
        return interface_;
    }

private:
    usb_dev_handle* handle_ = nullptr;
    int interface_ = 0;
};

// Releases and closes a handle that holds a claim on `interface`; a null handle
// is left alone.
void letGo(usb_dev_handle* handle, int interface);

// A fresh folder for the chip's memories (Config::stateDir, DFUSIM_STATE),
// removed with everything in it when it goes; the simulator lets go of it
// first.
class StateDir {
public:
    explicit StateDir(const char* prefix = "sim-pedal");
    ~StateDir();
    StateDir(const StateDir&) = delete;
    StateDir& operator=(const StateDir&) = delete;

    bool ok() const
    {
        return !path_.empty();
    }
    const std::string& path() const
    {
        return path_;
    }
    std::string file(const std::string& name) const
    {
        return path_ + "/" + name;
    }
    // The whole file, empty when it cannot be read.
    std::vector<uint8_t> read(const std::string& name) const;
    // `config` with its memories kept here.
    dfusim::Config keep(dfusim::Config config) const;
    // Lets the simulator go of the folder and removes it now; false when that
    // failed.
    bool remove();

private:
    std::string path_;
};

// The transfer log.
// Sequence number of the first transfer that matches, or 0.
uint32_t firstTransfer(const std::function<bool(const dfusim::LogEntry&)>& match);
// bRequest of every transfer, in order.
std::vector<uint8_t> requests();
int countRequests(uint8_t bRequest);
// A DFU download whose data starts with `prefix`.
bool isDownloadStarting(const dfusim::LogEntry& e, const std::vector<uint8_t>& prefix);
// A programming message: a download far longer than any command block, starting
// 01.
bool isProgrammingMessage(const dfusim::LogEntry& e);

}  // namespace simpedal

#endif
