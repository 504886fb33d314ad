#include "usbip_device.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <limits>
#include <thread>

namespace dfusim {
namespace usbip {

namespace {

// A host never queues this many requests on a control pipe; more is a broken or hostile peer.
constexpr size_t kMaxWaiting = 256;

uint16_t le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

gadget::Setup setupOf(const Command& c) {
    return gadget::Setup{c.setup[0], c.setup[1], le16(c.setup + 2), le16(c.setup + 4), le16(c.setup + 6)};
}

}  // namespace

// The stages of one submitted control request: USB/IP carries the whole transfer in one
// message each way, so the answer goes out once the model has decided, even after an OUT
// data stage.
class UsbipDevice::Port : public gadget::Ep0Port {
  public:
    Port(UsbipDevice& owner, const Command& command, const std::vector<uint8_t>& data, uint64_t now)
        : owner_(owner), command_(command), data_(data), now_(now) {}

    int receive(uint8_t* data, int length) override {
        int n = std::min(length, static_cast<int>(data_.size()));
        std::copy(data_.begin(), data_.begin() + n, data);
        return n;
    }
    int send(const uint8_t* data, int length) override {
        uint32_t n = std::min(static_cast<uint32_t>(length), command_.bufferLength);
        appendRetSubmit(owner_.out_, command_.seqnum, 0, n, data, n);
        answered = true;
        return static_cast<int>(n);
    }
    int acknowledge() override {
        uint32_t n = static_cast<uint32_t>(data_.size());
        appendRetSubmit(owner_.out_, command_.seqnum, 0, n, nullptr, 0);
        answered = true;
        return 0;
    }
    int halt() override {
        appendRetSubmit(owner_.out_, command_.seqnum, -EPIPE, 0, nullptr, 0);
        answered = true;
        return 0;
    }
    void abandon() override {
        // Never answered: the host's time-out unlinks it.
        owner_.abandoned_.push_back(command_.seqnum);
        answered = true;
    }
    uint64_t nowMicros() override { return now_; }
    void sleepMicros(uint64_t micros) override { std::this_thread::sleep_for(std::chrono::microseconds(micros)); }
    bool answersAfterData() const override { return true; }

    bool answered = false;

  private:
    UsbipDevice& owner_;
    const Command& command_;
    const std::vector<uint8_t>& data_;
    uint64_t now_;
};

UsbipDevice::UsbipDevice(detail::Device& device, std::vector<Fault> faults, std::string logFile)
    : device_(device), model_(device, std::move(faults), std::move(logFile)) {}

void UsbipDevice::plugged() {
    in_.clear();
    out_.clear();
    waiting_.clear();
    abandoned_.clear();
    enumerated_ = false;
    configuration_ = 0;
}

bool UsbipDevice::receive(const uint8_t* data, size_t length) {
    in_.insert(in_.end(), data, data + length);
    size_t at = 0;
    bool ok = true;
    while (in_.size() - at >= kHeaderSize) {
        Command c = decodeCommand(in_.data() + at);
        if (c.command == kCmdSubmit) {
            if (c.direction > kDirIn || c.bufferLength > kMaxTransfer ||
                (c.numberOfPackets != 0 && c.numberOfPackets != 0xFFFFFFFF) || waiting_.size() >= kMaxWaiting) {
                ok = false;
                break;
            }
            size_t dataLength = c.direction == kDirOut ? c.bufferLength : 0;
            if (in_.size() - at < kHeaderSize + dataLength) break;
            const uint8_t* d = in_.data() + at + kHeaderSize;
            waiting_.push_back(Request{c, std::vector<uint8_t>(d, d + dataLength)});
            at += kHeaderSize + dataLength;
        } else if (c.command == kCmdUnlink) {
            // A request the chip has not taken yet, or one it never answers, is cancelled;
            // one already answered is not there any more.
            int32_t status = 0;
            auto w = std::find_if(waiting_.begin(), waiting_.end(),
                                  [&](const Request& r) { return r.command.seqnum == c.unlinkSeqnum; });
            auto a = std::find(abandoned_.begin(), abandoned_.end(), c.unlinkSeqnum);
            if (w != waiting_.end()) {
                waiting_.erase(w);
                status = -ECONNRESET;
            } else if (a != abandoned_.end()) {
                abandoned_.erase(a);
                status = -ECONNRESET;
            }
            appendRetUnlink(out_, c.seqnum, status);
            at += kHeaderSize;
        } else {
            ok = false;
            break;
        }
    }
    in_.erase(in_.begin(), in_.begin() + static_cast<long>(at));
    return ok;
}

uint64_t UsbipDevice::nextDue() const {
    if (waiting_.empty()) return std::numeric_limits<uint64_t>::max();
    const Command& c = waiting_.front().command;
    if (c.ep != 0 || (c.setup[0] & 0x60) == 0) return 0;
    return model_.readyAt(setupOf(c));
}

gadget::BusChange UsbipDevice::serve(uint64_t nowMicros) {
    while (!waiting_.empty()) {
        Request request = waiting_.front();
        const Command& c = request.command;
        Port port(*this, c, request.data, nowMicros);
        gadget::BusChange change = gadget::BusChange::None;
        if (c.ep != 0) {
            port.halt();  // the bootloader has only the control pipe
        } else if ((c.setup[0] & 0x60) == 0) {
            // Standard requests are answered here, as a device controller's driver answers
            // them: the model, its log and its fault script see the requests a gadget's do.
            change = standardRequest(c, request.data, port);
        } else {
            if (model_.readyAt(setupOf(c)) > nowMicros) break;  // the chip NAKs meanwhile
            change = model_.setup(setupOf(c), port);
        }
        waiting_.pop_front();
        if (change != gadget::BusChange::None) return change;
        if (!port.answered) port.halt();  // a host must never wait for an answer that does not come
    }
    return gadget::BusChange::None;
}

gadget::BusChange UsbipDevice::standardRequest(const Command& c, const std::vector<uint8_t>& data, Port& port) {
    const gadget::Setup s = setupOf(c);
    const uint8_t recipient = s.bmRequestType & 0x1F;
    const bool in = (s.bmRequestType & 0x80) != 0;
    auto answer = [&](std::vector<uint8_t> bytes) {
        if (!in) {
            port.halt();
            return;
        }
        bytes.resize(std::min<size_t>(bytes.size(), s.wLength));
        port.send(bytes.data(), static_cast<int>(bytes.size()));
    };
    auto acknowledge = [&](bool ok) {
        if (ok && !in && data.empty())
            port.acknowledge();
        else
            port.halt();
    };
    switch (s.bRequest) {
    case 0x06: {  // GET_DESCRIPTOR
        const uint8_t type = static_cast<uint8_t>(s.wValue >> 8), index = static_cast<uint8_t>(s.wValue);
        if (type == 0x01 && index == 0) {
            // USB/IP never shows the device a bus reset: vhci handles the port reset itself,
            // and the device sees only the enumeration after it. Linux's hub driver begins
            // every enumeration with a device descriptor read of 64 bytes (8 in its old
            // scheme), where hosts otherwise ask for the 18 the descriptor has: such a read,
            // after the first enumeration since the plug-in, is taken for a reset.
            if (s.wLength != 18) {
                if (enumerated_) {
                    gadget::BusChange change = model_.busReset(port);
                    if (change != gadget::BusChange::None) return change;
                }
                enumerated_ = true;
            }
            answer(device_.deviceDescriptor());
        } else if (type == 0x02 && index == 0) {
            answer(device_.configDescriptor());
        } else if (type == 0x03 && !device_.stringDescriptor(index).empty()) {
            answer(device_.stringDescriptor(index));
        } else if (type == 0x21 && index == 0) {
            // The DFU functional descriptor on its own, as DFU hosts may ask for it.
            std::vector<uint8_t> config = device_.configDescriptor();
            std::vector<uint8_t> functional;
            for (size_t at = 0; at + 2 <= config.size() && config[at] >= 2; at += config[at]) {
                if (config[at + 1] == 0x21 && at + config[at] <= config.size())
                    functional.assign(config.begin() + static_cast<long>(at),
                                      config.begin() + static_cast<long>(at + config[at]));
            }
            if (functional.empty())
                port.halt();
            else
                answer(functional);
        } else {
            port.halt();  // a full-speed device has no device qualifier or other-speed descriptor
        }
        break;
    }
    case 0x00:  // GET_STATUS: bus powered, no remote wake-up, nothing halted
        if (recipient > 2 || (recipient != 0 && (s.wIndex & 0x7F) != 0))
            port.halt();
        else
            answer({0, 0});
        break;
    case 0x08:  // GET_CONFIGURATION
        answer({configuration_});
        break;
    case 0x09:  // SET_CONFIGURATION: the one configuration, or none
        if (recipient == 0 && s.wValue <= 1) configuration_ = static_cast<uint8_t>(s.wValue);
        acknowledge(recipient == 0 && s.wValue <= 1);
        break;
    case 0x0A:  // GET_INTERFACE
        if (recipient == 1 && s.wIndex == 0)
            answer({0});
        else
            port.halt();
        break;
    case 0x0B:  // SET_INTERFACE: interface 0 has one alternate setting
        acknowledge(recipient == 1 && s.wIndex == 0 && s.wValue == 0);
        break;
    case 0x01:  // CLEAR_FEATURE
    case 0x03:  // SET_FEATURE: only ENDPOINT_HALT of the control pipe, which a control request clears anyway
        acknowledge(recipient == 2 && s.wValue == 0 && (s.wIndex & 0x7F) == 0);
        break;
    case 0x05:  // SET_ADDRESS: vhci keeps it; a device takes it
        acknowledge(recipient == 0 && s.wValue <= 127);
        break;
    default: port.halt(); break;
    }
    return gadget::BusChange::None;
}

}  // namespace usbip
}  // namespace dfusim
