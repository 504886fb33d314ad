// A minimal USB host for driving the simulated pedal from the outside: bus scan, DFU requests
// and the bootloader's command blocks, written straight from the wire formats.
// Independent on purpose: it shares no code with the engine or with the suites' harness
// (tests/support/sim_pedal.h), so that the simulator is checked against the wire, not
// against the host code it serves.
#ifndef DFUSIM_TEST_HOST_H
#define DFUSIM_TEST_HOST_H

#include "dfusim.h"

#include <usb.h>

#include <cstdint>
#include <vector>

namespace simtest {

enum : uint8_t { DETACH = 0, DNLOAD = 1, UPLOAD = 2, GETSTATUS = 3, CLRSTATUS = 4, GETSTATE = 5, ABORT = 6 };

struct Status {
    int result = 0;  // bytes returned or a negative errno
    int bStatus = -1;
    int bState = -1;
    uint32_t pollTimeout = 0;
};

// Every usb_device on the bus after a fresh scan.
std::vector<struct usb_device*> scan();

class Host {
public:
    // Opens the index-th device of a fresh scan, selects configuration 1, claims interface 0.
    explicit Host(int index = 0);
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    bool ok() const { return handle_ != nullptr; }
    usb_dev_handle* handle() const { return handle_; }
    // Releases and closes now; returns {release result, close result}.
    std::pair<int, int> close();

    int out(uint8_t request, uint16_t value, std::vector<uint8_t> data = {});
    int in(uint8_t request, std::vector<uint8_t>& buffer, int length, uint16_t value = 0);
    Status status();
    int state();  // GETSTATE: the state byte, or the negative transfer result
    int download(const std::vector<uint8_t>& data) { return out(DNLOAD, 0, data); }
    std::vector<uint8_t> upload(int length, int* result = nullptr);

    // Bootloader command blocks; each returns the download's result.
    int selectUnit(uint8_t unit) { return download({0x06, 0x03, 0x00, unit}); }
    int selectPageAvr32(uint16_t page) {
        return download({0x06, 0x03, 0x01, static_cast<uint8_t>(page >> 8), static_cast<uint8_t>(page)});
    }
    int selectPageAvr(uint8_t page) { return download({0x06, 0x03, 0x00, page}); }
    int rangeCommand(uint8_t kind, uint16_t start, uint16_t end);  // 03 kind SH SL EH EL
    int erase(uint8_t mode = 0xFF) { return download({0x04, 0x00, mode}); }
    // Reads [start, end] of the selected memory: command, upload; empty on any failure.
    std::vector<uint8_t> read(uint16_t start, uint16_t end, bool eeprom = false);
    // Sends one programming message and returns the DFU status after it (or a negative result).
    int program(uint16_t start, const std::vector<uint8_t>& data, bool avr32, bool eeprom = false);

private:
    usb_dev_handle* handle_ = nullptr;
    bool claimed_ = false;
};

// The programming message for `data` at in-page offset `start`.
std::vector<uint8_t> programmingMessage(uint16_t start, const std::vector<uint8_t>& data, bool avr32, bool eeprom);

// Default configuration for a target, without the log.
dfusim::Config config(const char* target = "at32uc3b0128");

}  // namespace simtest

#endif
