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
    uint32_t sequence;  // 1-based, counts every control transfer since configure()
    uint8_t bmRequestType;
    uint8_t bRequest;
    uint16_t wValue;
    uint16_t wIndex;
    uint16_t wLength;
    int result;                 // what usb_control_msg returned
    std::vector<uint8_t> data;  // bytes sent (OUT) or returned (IN)
};

enum class FaultKind {
    Error,         // the transfer returns `value` (a negative errno, e.g. -32, -19, -110); nothing happens
    Stall,         // the device stalls: -32, the request is not executed, device enters dfuERROR
    ShortReply,    // an IN transfer returns fewer bytes than asked (value = bytes returned, default 1);
                   // an OUT transfer reports fewer bytes sent
    StatusNotOk,   // the next GETSTATUS from this transfer on reports bStatus = value (default errUNKNOWN)
    LeaveBus,      // the device leaves the bus before this transfer: it and all later calls fail -19
    CorruptFlash,  // the programming message of this transfer stores its first data byte XOR 0x01
    RefuseOpen,    // usb_open fails (transfer number ignored)
    RefuseClaim,   // usb_claim_interface fails (transfer number ignored)
    DenyAccess,    // the user may read the device node but not write it, as on Linux without
                   // the udev rule: usb_open succeeds, every request fails -EPERM (number ignored)
    HideDevice,    // the user cannot read the device node: libusb 0.1 cannot read its descriptors
                   // and leaves it out of the bus list (number ignored)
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
    AppDetachAlways,    // appDETACH, and again after every usb_reset: it never reaches DFU mode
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
    // Per-device start states: device i starts in deviceStartStates[i] when given, else startState.
    std::vector<StartState> deviceStartStates;
    uint16_t appProductId = 0x2404;  // product id of the application after start
    std::string logFile;             // also append each transfer's log line to this file
    std::string clockFile;           // at process exit, append the virtual time and transfer count
    int arriveAfterMs = 0;           // the devices appear this long (real time) after the first scan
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

// BSB, SBV, SSB, EB, HSB of device `index` (8051 and AVR; empty on AVR32).
std::vector<uint8_t>& configBytes(int index = 0);

// Whether device `index` is still on the bus (false after start or LeaveBus; true again when
// it re-enumerates as the application, see runningApplication()).
bool onBus(int index = 0);
// Whether device `index` runs its application (DFU runtime interface) instead of the bootloader.
bool runningApplication(int index = 0);
// The USB product id device `index` enumerates with now.
uint16_t productId(int index = 0);
// DFU state and status of device `index` as the next GETSTATE/GETSTATUS would see them.
int dfuState(int index = 0);
int dfuStatus(int index = 0);

// Writes changed memories of every device to its state directory now (also done on
// release, close, reset, leaving the bus, configure() and process exit).
void saveState();

// Parses a fault script such as "12:stall;40:error=-110;55:short=3;70:leave;80:corrupt;open:refuse"
// (also "claim:refuse", "open:denied" and "open:hidden").
// Returns false and describes the first bad entry in `error` when the script is malformed.
bool parseFaultScript(const std::string& script, std::vector<Fault>& faults, std::string* error = nullptr);
// Parses a start state name ("dfuIDLE", "dfuIDLE-error", "dfuIDLE-stuck", "appIDLE", "appDETACH",
// "appDETACH-always", "dfuERROR", "dfuDNLOAD-IDLE").
bool parseStartState(const std::string& name, StartState& state);

// Virtual time in microseconds that the transfers so far would take on a full-speed device.
uint64_t virtualTimeMicros();

}  // namespace dfusim

#endif
