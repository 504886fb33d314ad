/*
 * Drives a USB device over DFU through the libusb 0.1 API. The constructor scans the bus, opens
 * one device and claims its interface; after that, requests go through out or in, the two wrappers
 * around usb_control_msg. Commands are downloads: read sends a range command and then uploads the
 * bytes, while program builds one message, downloads it and asks for the status. Transfer failures
 * come back as values, so callers check ok() and the results.
 */
#include "host.h"

namespace simtest {

std::vector<struct usb_device*> scan() {
    usb_init();
    usb_find_busses();
    usb_find_devices();
    std::vector<struct usb_device*> found;
    for (struct usb_bus* bus = usb_get_busses(); bus != nullptr; bus = bus->next) {
        for (struct usb_device* dev = bus->devices; dev != nullptr; dev = dev->next) found.push_back(dev);
    }
    return found;
}

Host::Host(int index) {
    std::vector<struct usb_device*> devices = scan();
    // An index with no device behind it leaves handle_ null, so ok() is false.
    if (index < 0 || static_cast<size_t>(index) >= devices.size()) return;
    handle_ = usb_open(devices[static_cast<size_t>(index)]);
    if (handle_ == nullptr) return;
    // The configuration is set before the claim, and a failure of either closes the handle, so a
    // handle that survives construction has interface 0 claimed.
    if (usb_set_configuration(handle_, 1) != 0 || usb_claim_interface(handle_, 0) != 0) {
        usb_close(handle_);
        handle_ = nullptr;
        return;
    }
    claimed_ = true;
}

Host::~Host() { close(); }

std::pair<int, int> Host::close() {
    std::pair<int, int> results{0, 0};
    if (handle_ == nullptr) return results;
    if (claimed_) results.first = usb_release_interface(handle_, 0);
    results.second = usb_close(handle_);
    // Clearing the handle makes a second call, such as the destructor's after an explicit close,
    // return {0, 0} without touching libusb.
    handle_ = nullptr;
    claimed_ = false;
    return results;
}

int Host::out(uint8_t request, uint16_t value, std::vector<uint8_t> data) {
    return usb_control_msg(handle_, 0x21, request, value, 0,
                           data.empty() ? nullptr : reinterpret_cast<char*>(data.data()),
                           static_cast<int>(data.size()), 1000);
}

int Host::in(uint8_t request, std::vector<uint8_t>& buffer, int length, uint16_t value) {
    buffer.assign(static_cast<size_t>(length), 0);
    int r = usb_control_msg(handle_, 0xA1, request, value, 0, reinterpret_cast<char*>(buffer.data()), length, 1000);
    // Trims the buffer to what arrived; a failed transfer leaves it empty, which status relies on
    // when it tests the size.
    buffer.resize(r > 0 ? static_cast<size_t>(r) : 0);
    return r;
}

Status Host::status() {
    std::vector<uint8_t> reply;
    Status s;
    s.result = in(GETSTATUS, reply, 6);
    if (reply.size() == 6) {
        s.bStatus = reply[0];
        // The poll time is 24 bits, low byte first: 0x10, 0x27, 0x00 gives 0x2710, or 10000.
        s.pollTimeout = reply[1] | (reply[2] << 8) | (reply[3] << 16);
        s.bState = reply[4];
    }
    return s;
}

int Host::state() {
    std::vector<uint8_t> reply;
    int r = in(GETSTATE, reply, 1);
    return r == 1 ? reply[0] : r;
}

std::vector<uint8_t> Host::upload(int length, int* result) {
    std::vector<uint8_t> data;
    int r = in(UPLOAD, data, length);
    if (result) *result = r;
    return data;
}

int Host::rangeCommand(uint8_t kind, uint16_t start, uint16_t end) {
    return download({0x03, kind, static_cast<uint8_t>(start >> 8), static_cast<uint8_t>(start),
                     static_cast<uint8_t>(end >> 8), static_cast<uint8_t>(end)});
}

std::vector<uint8_t> Host::read(uint16_t start, uint16_t end, bool eeprom) {
    if (rangeCommand(eeprom ? 0x02 : 0x00, start, end) != 6) return {};
    int length = end - start + 1;
    int result = 0;
    std::vector<uint8_t> data = upload(length, &result);
    if (result != length) return {};
    return data;
}

std::vector<uint8_t> programmingMessage(uint16_t start, const std::vector<uint8_t>& data, bool avr32, bool eeprom) {
    const size_t header = avr32 ? 64 : 32;
    // For AVR32 the data keeps its offset within a 64-byte block: start 31 adds 31 zero bytes, so
    // the first data byte lands at index 95.
    const size_t padding = avr32 ? start % 64 : 0;
    uint16_t end = static_cast<uint16_t>(start + data.size() - 1);
    std::vector<uint8_t> m(header + padding, 0);
    m[0] = 0x01;
    m[1] = eeprom ? 0x01 : 0x00;
    m[2] = static_cast<uint8_t>(start >> 8);
    m[3] = static_cast<uint8_t>(start);
    m[4] = static_cast<uint8_t>(end >> 8);
    m[5] = static_cast<uint8_t>(end);
    m.insert(m.end(), data.begin(), data.end());
    const uint8_t suffix[16] = {0, 0, 0, 0, 0x10, 'D', 'F', 'U', 0x01, 0x10, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    m.insert(m.end(), suffix, suffix + 16);
    return m;
}

int Host::program(uint16_t start, const std::vector<uint8_t>& data, bool avr32, bool eeprom) {
    std::vector<uint8_t> m = programmingMessage(start, data, avr32, eeprom);
    int r = download(m);
    // -1000 marks a short download and -1001 a failed status request, which keeps both apart from
    // a bStatus of 0 to 255.
    if (r != static_cast<int>(m.size())) return r < 0 ? r : -1000;
    Status s = status();
    return s.result == 6 ? s.bStatus : -1001;
}

dfusim::Config config(const char* target) {
    dfusim::Config c;
    c.target = target;
    c.log = false;
    return c;
}

}  // namespace simtest
