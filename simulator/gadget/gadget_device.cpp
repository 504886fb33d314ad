#include "gadget_device.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace dfusim {
namespace gadget {

Identity identityOf(const detail::Device& device) {
    std::vector<uint8_t> d = device.deviceDescriptor();
    Identity id;
    id.productId = device.productId();
    id.bcdDevice = static_cast<uint16_t>(d[12] | d[13] << 8);
    id.interfaceClass = device.interfaceClass();
    id.interfaceSubClass = device.interfaceSubClass();
    id.interfaceProtocol = device.interfaceProtocol();
    id.product = device.stringText(2);
    return id;
}

GadgetDevice::GadgetDevice(detail::Device& device, std::vector<Fault> faults, std::string logFile)
    : device_(device), faults_(std::move(faults)), logFile_(std::move(logFile)) {}

bool GadgetDevice::faultAt(uint32_t sequence, FaultKind kind, Fault* found) const {
    for (const Fault& f : faults_) {
        if (f.kind == kind && f.transfer == sequence) {
            if (found) *found = f;
            return true;
        }
    }
    return false;
}

void GadgetDevice::record(LogEntry& entry) {
    if (!logFile_.empty()) {
        if (FILE* f = std::fopen(logFile_.c_str(), "a")) {
            std::fprintf(f, "%s\n", detail::formatLogLine(entry).c_str());
            std::fclose(f);
        }
    }
    log_.push_back(std::move(entry));
}

BusChange GadgetDevice::setup(const Setup& s, Ep0Port& port) {
    // The chip works for its command's time: from the GETSTATUS that tells the host how long
    // (bwPollTimeout), or, for a host that sends on without asking, from the command itself.
    // Meanwhile a real chip NAKs; here the request waits.
    const bool getStatus = s.bmRequestType == 0xA1 && s.bRequest == 3;
    uint64_t now = port.nowMicros();
    if (pendingBusy_ > 0 && !getStatus) {
        busyUntil_ = std::max(busyUntil_, commandAt_ + pendingBusy_);
        pendingBusy_ = 0;
    }
    if (now < busyUntil_) {
        port.sleepMicros(busyUntil_ - now);
        now = port.nowMicros();
    }
    LogEntry entry{};
    entry.sequence = ++sequence_;
    entry.bmRequestType = s.bmRequestType;
    entry.bRequest = s.bRequest;
    entry.wValue = s.wValue;
    entry.wIndex = s.wIndex;
    entry.wLength = s.wLength;
    const bool in = (s.bmRequestType & 0x80) != 0;
    const uint32_t seq = entry.sequence;

    Fault fault;
    if (gone_ || faultAt(seq, FaultKind::LeaveBus)) {
        gone_ = true;
        entry.result = -ENODEV;
        record(entry);
        return BusChange::Leave;
    }
    if (faultAt(seq, FaultKind::Error, &fault)) {
        entry.result = fault.value;
        record(entry);
        // A time-out is a request the device never answers.
        if (fault.value == -ETIMEDOUT)
            port.abandon();
        else
            port.halt();
        return BusChange::None;
    }
    if (faultAt(seq, FaultKind::StatusNotOk, &fault))
        device_.forceStatus(static_cast<uint8_t>(fault.value != 0 ? fault.value : detail::errUNKNOWN));
    if (faultAt(seq, FaultKind::Stall)) {
        // Decided before any data stage, so even an OUT request with data can be refused here.
        device_.stalled();
        port.halt();
        entry.result = -EPIPE;
        record(entry);
        return BusChange::None;
    }
    int shortTo = -1;
    if (faultAt(seq, FaultKind::ShortReply, &fault)) shortTo = fault.value > 0 ? fault.value : 1;
    detail::TransferEffects effects;
    effects.corruptFirstByte = faultAt(seq, FaultKind::CorruptFlash);

    std::vector<uint8_t> data(s.wLength);
    int length = s.wLength;
    if (!in && length > 0) {
        // The data stage completes before the device can look at it: a refusal below cannot
        // stall it any more, it stays in the device's state for the next GETSTATUS.
        int got = port.receive(data.data(), length);
        if (got < 0) {
            entry.result = got;  // the host gave up or reset the bus: the device saw nothing
            record(entry);
            return BusChange::None;
        }
        length = shortTo >= 0 && shortTo < got ? shortTo : got;
        entry.data.assign(data.begin(), data.begin() + length);
    }
    int result = device_.control(s.bmRequestType, s.bRequest, s.wValue, s.wIndex, data.data(), length, now, effects);
    if (in) {
        if (result < 0) {
            port.halt();
        } else {
            if (shortTo >= 0 && result > shortTo) result = shortTo;
            int sent = port.send(data.data(), result);
            if (sent < 0)
                result = sent;
            else
                entry.data.assign(data.begin(), data.begin() + result);
        }
    } else if (s.wLength == 0 || port.answersAfterData()) {
        if (result < 0)
            port.halt();
        else
            port.acknowledge();
    }
    if (getStatus && result > 0 && pendingBusy_ > 0) {
        busyUntil_ = port.nowMicros() + pendingBusy_;
        pendingBusy_ = 0;
    }
    if (effects.busyMicros > 0) {
        pendingBusy_ = effects.busyMicros;
        commandAt_ = port.nowMicros();
    }
    entry.result = result;
    record(entry);
    if (!effects.leftBus) return BusChange::None;
    if (device_.appMode()) return BusChange::Reenumerate;
    gone_ = true;
    return BusChange::Leave;
}

uint64_t GadgetDevice::readyAt(const Setup& s) const {
    const bool getStatus = s.bmRequestType == 0xA1 && s.bRequest == 3;
    if (pendingBusy_ > 0 && !getStatus) return std::max(busyUntil_, commandAt_ + pendingBusy_);
    return busyUntil_;
}

BusChange GadgetDevice::busReset(Ep0Port& port) {
    if (gone_) return BusChange::None;
    Identity before = identityOf(device_);
    device_.busReset(port.nowMicros());
    busyUntil_ = 0;
    pendingBusy_ = 0;
    return identityOf(device_) != before ? BusChange::Reenumerate : BusChange::None;
}

}  // namespace gadget
}  // namespace dfusim
