// The simulated pedal: an Atmel USB DFU bootloader behind the libusb 0.1 API.
//
// Linked into a test in place of libusb (static library dfusim), or preloaded into an
// unmodified program (libdfusim.so, configured by the DFUSIM_* environment variables).
// Tests configure it through this C++ API; calling dfusim::configure() replaces the bus.
#ifndef DFUSIM_H
#define DFUSIM_H

#include <cstdint>
#include <string>
#include <vector>

namespace dfusim {

// One control transfer as the device saw it.
struct LogEntry {
    uint32_t sequence;      // 1-based, counts every control transfer since configure()
    uint8_t bmRequestType;
    uint8_t bRequest;
    uint16_t wValue;
    uint16_t wIndex;
    uint16_t wLength;
    int result;             // what usb_control_msg returned
    std::vector<uint8_t> data;  // bytes sent (OUT) or returned (IN)
};

enum class FaultKind {
    Error,          // the transfer returns `value` (a negative errno, e.g. -32, -19, -110); nothing happens
    Stall,          // the device stalls: -32, the request is not executed, device enters dfuERROR
    ShortReply,     // an IN transfer returns fewer bytes than asked (value = bytes returned, default 1);
                    // an OUT transfer reports fewer bytes sent
    StatusNotOk,    // the next GETSTATUS from this transfer on reports bStatus = value (default errUNKNOWN)
    LeaveBus,       // the device leaves the bus before this transfer: it and all later calls fail -19
    CorruptFlash,   // the programming message of this transfer stores its first data byte XOR 0x01
    RefuseOpen,     // usb_open fails (transfer number ignored)
    RefuseClaim,    // usb_claim_interface fails (transfer number ignored)
};

struct Fault {
    uint32_t transfer;  // 1-based sequence number of the control transfer it hits
    FaultKind kind;
    int value = 0;
};

// DFU state the device is in when it comes up.
enum class StartState {
    DfuIdle,            // dfuIDLE, status OK
    DfuIdleWithError,   // dfuIDLE, status errUNKNOWN until CLRSTATUS
    DfuIdleStuckError,  // dfuIDLE with a non-OK status that CLRSTATUS never clears
    AppIdle,            // appIDLE: DETACH then usb_reset re-enumerates it in dfuIDLE
    AppDetach,          // appDETACH: usb_reset re-enumerates it in dfuIDLE
    DfuError,           // dfuERROR, status errUNKNOWN
    DfuDnloadIdle,      // dfuDNLOAD-IDLE
};

struct Config {
    std::string target = "at32uc3b0128";  // any row of the target table
    std::string stateDir;                 // empty: memories live in this process only
    int devices = 1;                      // identical bootloaders on the bus
    StartState startState = StartState::DfuIdle;
    bool resetReturnsInTime = true;       // false: after usb_reset the device is gone
    bool writeProtected = false;          // programming and configuration writes fail errWRITE
    bool readProtected = false;           // reads fail errFILE
    bool startReenumeratesAsApp = false;  // after start, an application device (other pid) appears
    bool log = true;                      // record the transfer log
    std::vector<Fault> faults;
};

// Replaces the bus with fresh devices as configured and clears the log and the clock.
void configure(const Config& config);
// Configures from the DFUSIM_* environment variables (what the preloaded library does).
void configureFromEnvironment();

const std::vector<LogEntry>& transferLog();
void clearLog();
// The log as text, one line per transfer, the format DFUSIM_LOG writes.
std::string logText();

// Memories of device `index` (0-based), as the chip holds them now.
std::vector<uint8_t>& flash(int index = 0);
std::vector<uint8_t>& eeprom(int index = 0);
std::vector<uint8_t>& userPage(int index = 0);
std::vector<uint8_t>& fuses(int index = 0);  // 32 bytes, AVR32 only

// Whether device `index` is still on the bus (false after start or LeaveBus).
bool onBus(int index = 0);

// Virtual time in microseconds that the transfers so far would take on a full-speed device.
uint64_t virtualTimeMicros();

}  // namespace dfusim

#endif
