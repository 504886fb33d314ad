// One simulated Atmel DFU bootloader: its memories, the DFU state machine and the
// bootloader's command set, seen from the device's side of the wire.
#ifndef DFUSIM_DEVICE_H
#define DFUSIM_DEVICE_H

#include "sim_config.h"
#include "sim_chips.h"

#include <cstdint>
#include <string>
#include <vector>

namespace dfusim {
namespace detail {

enum DfuState : uint8_t {
    appIDLE = 0,
    appDETACH = 1,
    dfuIDLE = 2,
    dfuDNLOAD_SYNC = 3,
    dfuDNBUSY = 4,
    dfuDNLOAD_IDLE = 5,
    dfuMANIFEST_SYNC = 6,
    dfuMANIFEST = 7,
    dfuMANIFEST_WAIT_RESET = 8,
    dfuUPLOAD_IDLE = 9,
    dfuERROR = 10,
};

enum DfuStatus : uint8_t {
    OK = 0,
    errTARGET = 1,
    errFILE = 2,
    errWRITE = 3,
    errERASE = 4,
    errCHECK_ERASED = 5,
    errPROG = 6,
    errVERIFY = 7,
    errADDRESS = 8,
    errNOTDONE = 9,
    errFIRMWARE = 10,
    errVENDOR = 11,
    errUSBR = 12,
    errPOR = 13,
    errUNKNOWN = 14,
    errSTALLEDPKT = 15,
};

// Device timing, in microseconds (see README.md).
struct Timing {
    static constexpr uint64_t frame = 1000;           // one transaction per full-speed frame
    static constexpr uint64_t pageWriteAvr32 = 5000;  // 512-byte flash page
    static constexpr uint64_t pageEraseAvr32 = 5000;
    static constexpr uint64_t pageWriteSmall = 4500;  // 64- to 256-byte flash page (AVR, 8051)
    static constexpr uint64_t pageEraseSmall = 4500;
    static constexpr uint64_t eepromByte = 3400;
    static constexpr uint64_t fuseByte = 1000;
    static constexpr uint64_t configByte = 4500;
};

// What one control transfer did besides its result.
struct TransferEffects {
    bool corruptFirstByte = false;  // in: store the first programmed byte XOR 0x01
    bool leftBus = false;           // out: the device started its application
    uint64_t busyMicros = 0;        // out: time the device spent on the command
};

struct DeviceOptions {
    StartState startState = StartState::DfuIdle;
    bool writeProtected = false;
    bool readProtected = false;
    bool startReenumeratesAsApp = false;
    uint16_t appProductId = 0x2404;
};

// The options of device `index` on a bus configured by `config`.
DeviceOptions deviceOptionsFor(const Config& config, int index);

class Device {
  public:
    Device(const Chip& chip, const DeviceOptions& options);

    const Chip& chip() const { return *chip_; }
    bool avr32() const { return chip_->family == ChipFamily::Avr32; }

    // Handles a control transfer addressed to the device. Returns the bytes transferred or a
    // negative errno (-EPIPE when the device stalls).
    int control(uint8_t bmRequestType, uint8_t bRequest, uint16_t wValue, uint16_t wIndex, uint8_t* data, int length,
                uint64_t nowMicros, TransferEffects& effects);

    // A USB reset: the device re-enumerates (bootloader in dfuIDLE, or the application).
    void busReset(uint64_t nowMicros);
    // Forces the next GETSTATUS to report `status` in dfuERROR.
    void forceStatus(uint8_t status) {
        forcedStatus_ = status;
        hasForcedStatus_ = true;
    }
    // Stall caused from outside (fault injection): the request was not executed.
    void stalled();

    // Descriptors as the device sends them.
    std::vector<uint8_t> deviceDescriptor() const;
    std::vector<uint8_t> configDescriptor() const;
    std::vector<uint8_t> stringDescriptor(uint8_t index) const;  // empty: no such string
    std::string stringText(uint8_t index) const;
    uint8_t interfaceClass() const;
    uint8_t interfaceSubClass() const;
    uint8_t interfaceProtocol() const;

    uint16_t productId() const { return appMode_ && !appIsBootloaderRuntime_ ? appProductId_ : chip_->productId; }
    bool appMode() const { return appMode_; }
    uint8_t state() const { return state_; }
    uint8_t status() const { return state_ == dfuDNLOAD_SYNC && latched_ != OK ? latched_ : status_; }

    // Memories as the chip holds them.
    std::vector<uint8_t> flash;
    std::vector<uint8_t> eeprom;
    std::vector<uint8_t> user;
    std::vector<uint8_t> fuses;
    std::vector<uint8_t> config;  // BSB, SBV, SSB, EB, HSB (8051 and AVR)
    bool dirty = false;           // changed in a way `changes` does not tell (or not passed on): save whole

    // A range [from, to) of a memory that a command changed, not yet passed on to the memory files.
    struct Change {
        const std::vector<uint8_t>* memory;
        size_t from;
        size_t to;
    };
    std::vector<Change> changes;

    uint32_t bootLow() const;  // bootloader area [bootLow, bootHigh), empty when equal
    uint32_t bootHigh() const;

  private:
    struct Region {
        std::vector<uint8_t>* memory = nullptr;
        uint32_t base = 0;
        enum Kind { Flash, Eeprom, User, Fuses, Ids } kind = Flash;
    };

    int stall();
    int download(const uint8_t* data, int length, TransferEffects& effects);
    int upload(uint8_t* data, int length);
    int getStatus(uint8_t* data, int length);
    int standardRequest(uint8_t bmRequestType, uint8_t bRequest, uint16_t wValue, uint8_t* data, int length);
    bool dfuMode() const { return !appMode_; }
    void fail(uint8_t status);
    void changed(const std::vector<uint8_t>& memory, size_t from, size_t to) { changes.push_back({&memory, from, to}); }

    // Atmel commands; each returns the DFU status of the command, or -1 to stall.
    int execute(const uint8_t* d, int n, TransferEffects& effects);
    int program(const uint8_t* d, int n, TransferEffects& effects);
    int readOrCheck(const uint8_t* d, int n);
    int erase(uint8_t mode, TransferEffects& effects);
    int writeConfig(int which, uint8_t value, TransferEffects& effects);
    int readConfig(uint8_t d0, uint8_t d1);
    int selectCommand(const uint8_t* d, int n);
    bool region(bool eepromSelected, Region& out);

    const Chip* chip_;
    bool writeProtected_;
    bool readProtected_;
    bool startReenumeratesAsApp_;
    uint16_t appProductId_;

    bool appMode_ = false;
    bool appIsBootloaderRuntime_ = false;  // app-mode start state: runtime interface, bootloader pid
    uint8_t state_ = dfuIDLE;
    uint8_t status_ = OK;
    uint8_t latched_ = OK;  // failure of a command, reported by the next GETSTATUS
    bool stuckStatus_ = false;
    bool detachEveryReset_ = false;
    bool hasForcedStatus_ = false;
    uint8_t forcedStatus_ = 0;
    uint64_t detachAt_ = 0;
    uint64_t detachTimeoutMicros_ = 0;
    uint32_t pollTimeoutMs_ = 0;

    uint8_t unit_ = 0;
    uint16_t page_ = 0;
    std::vector<uint8_t> pending_;  // bytes the next uploads return
    size_t pendingPos_ = 0;
    int armedStart_ = 0;            // 1 reset, 2 jump: the next empty download starts the application
    std::vector<uint8_t> bootIds_;  // unit 4: version, id1, id2
    std::vector<uint8_t> chipIds_;  // unit 5: manufacturer, family, product name, revision
};

}  // namespace detail
}  // namespace dfusim

#endif
