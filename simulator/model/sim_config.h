// What a simulated pedal is made of and how it misbehaves: the chip, its start state, its
// state directory and the injected faults, shared by every front of the simulator.
#ifndef DFUSIM_CONFIG_H
#define DFUSIM_CONFIG_H

#include <cstdint>
#include <string>
#include <vector>

namespace dfusim {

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

// Parses a fault script such as "12:stall;40:error=-110;55:short=3;70:leave;80:corrupt;open:refuse"
// (also "claim:refuse", "open:denied" and "open:hidden").
// Returns false and describes the first bad entry in `error` when the script is malformed.
bool parseFaultScript(const std::string& script, std::vector<Fault>& faults, std::string* error = nullptr);
// Parses a start state name ("dfuIDLE", "dfuIDLE-error", "dfuIDLE-stuck", "appIDLE", "appDETACH",
// "appDETACH-always", "dfuERROR", "dfuDNLOAD-IDLE").
bool parseStartState(const std::string& name, StartState& state);

// The configuration the DFUSIM_* environment variables describe; a bad value is reported on
// the standard error stream and left at its default.
Config configFromEnvironment();

}  // namespace dfusim

#endif
