// One simulated pedal on one USB/IP connection: the URB stream from the host in, the answers
// out, with the device model behind it. Knows nothing of sockets: the program (or a test)
// moves the bytes.
#ifndef DFUSIM_USBIP_DEVICE_H
#define DFUSIM_USBIP_DEVICE_H

#include "gadget_device.h"
#include "usbip_wire.h"

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace dfusim {
namespace usbip {

class UsbipDevice {
  public:
    // `faults` and `logFile` as for the gadget: they count and log the requests that reach the
    // model, not the standard requests this front answers itself.
    UsbipDevice(detail::Device& device, std::vector<Fault> faults, std::string logFile);

    // A new connection: the device has just been plugged in; its first enumeration is no reset.
    void plugged();
    // Takes bytes from the host. False when they break the protocol (an unknown command, a
    // data stage longer than a control transfer can be, isochronous packets): the connection
    // must be closed, and the device is unplugged.
    bool receive(const uint8_t* data, size_t length);
    // Answers the requests whose time has come, in order; stops at one the chip is still busy
    // for. What the bus must do then: leave (close the connection), or leave and come back.
    gadget::BusChange serve(uint64_t nowMicros);
    // When the first waiting request may be served; UINT64_MAX when none waits.
    uint64_t nextDue() const;
    // The bytes for the host; the caller sends them and erases what went.
    std::vector<uint8_t>& output() { return out_; }

    gadget::GadgetDevice& model() { return model_; }
    detail::Device& device() { return device_; }

  private:
    class Port;
    struct Request {
        Command command;
        std::vector<uint8_t> data;  // OUT data stage
    };
    gadget::BusChange standardRequest(const Command& c, const std::vector<uint8_t>& data, Port& port);

    detail::Device& device_;
    gadget::GadgetDevice model_;
    std::vector<uint8_t> in_;
    std::vector<uint8_t> out_;
    std::deque<Request> waiting_;
    std::vector<uint32_t> abandoned_;  // requests left unanswered (a time-out fault)
    bool enumerated_ = false;          // the enumeration after the plug-in has begun
    uint8_t configuration_ = 0;
};

}  // namespace usbip
}  // namespace dfusim

#endif
