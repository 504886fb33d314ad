// The device model behind a USB device controller: what happens to one control request that
// the kernel's gadget layer hands over, independent of how it arrives (FunctionFS in the
// program, a scripted port in the tests).
#ifndef DFUSIM_GADGET_DEVICE_H
#define DFUSIM_GADGET_DEVICE_H

#include "sim_config.h"
#include "sim_device.h"
#include "sim_log.h"

#include <cstdint>
#include <string>
#include <vector>

namespace dfusim {
namespace gadget {

struct Setup {
    uint8_t bmRequestType;
    uint8_t bRequest;
    uint16_t wValue;
    uint16_t wIndex;
    uint16_t wLength;
};

// The stages of one control transfer as the controller offers them. Each returns 0 or more on
// success, a negative errno otherwise (the host gave up, or reset the bus meanwhile).
class Ep0Port {
  public:
    virtual ~Ep0Port() = default;
    virtual int receive(uint8_t* data, int length) = 0;     // OUT data stage; acknowledges it
    virtual int send(const uint8_t* data, int length) = 0;  // IN data stage
    virtual int acknowledge() = 0;                          // status stage of a request without data
    virtual int halt() = 0;                                 // stall the request
    // Leaves the request unanswered until the host has given up on it, then clears it.
    virtual void abandon() = 0;
    virtual uint64_t nowMicros() = 0;  // a monotonic clock
    virtual void sleepMicros(uint64_t micros) = 0;
    // Whether an OUT request's data stage can still be refused after the model has seen the
    // data (a wire that answers the whole transfer at once); FunctionFS acknowledges it first.
    virtual bool answersAfterData() const { return false; }
};

// What the bus must do after a request or a reset.
enum class BusChange {
    None,
    Leave,        // the device left the bus for good (start, reset command, unplug)
    Reenumerate,  // it left and comes back with other descriptors (the application, or the
                  // bootloader after a reset in appDETACH)
};

// The descriptor fields the host enumerates with; when they change, the device re-enumerates.
struct Identity {
    uint16_t productId;
    uint16_t bcdDevice;
    uint8_t interfaceClass, interfaceSubClass, interfaceProtocol;
    std::string product;
    bool operator==(const Identity& o) const {
        return productId == o.productId && bcdDevice == o.bcdDevice && interfaceClass == o.interfaceClass &&
               interfaceSubClass == o.interfaceSubClass && interfaceProtocol == o.interfaceProtocol &&
               product == o.product;
    }
    bool operator!=(const Identity& o) const { return !(*this == o); }
};
Identity identityOf(const detail::Device& device);

class GadgetDevice {
  public:
    // `faults` as parsed from DFUSIM_FAULTS; entries about opening and claiming are host-side
    // and do nothing here. `logFile`: DFUSIM_LOG, empty for none.
    GadgetDevice(detail::Device& device, std::vector<Fault> faults, std::string logFile);

    // Handles one setup handed over by the controller, with its data and status stages.
    BusChange setup(const Setup& setup, Ep0Port& port);
    // The host reset the bus.
    BusChange busReset(Ep0Port& port);
    // When `setup` can be served without waiting for the chip's command to end (a time of the
    // port's clock; at most `now`, at once).
    uint64_t readyAt(const Setup& setup) const;

    const std::vector<LogEntry>& log() const { return log_; }
    detail::Device& device() { return device_; }

  private:
    bool faultAt(uint32_t sequence, FaultKind kind, Fault* found = nullptr) const;
    void record(LogEntry& entry);

    detail::Device& device_;
    std::vector<Fault> faults_;
    std::string logFile_;
    std::vector<LogEntry> log_;
    uint32_t sequence_ = 0;
    uint64_t pendingBusy_ = 0;  // time the last command takes, not yet begun to be served
    uint64_t commandAt_ = 0;
    uint64_t busyUntil_ = 0;  // the chip is programming until then: requests wait, as on a NAKing chip
    bool gone_ = false;
};

}  // namespace gadget
}  // namespace dfusim

#endif
