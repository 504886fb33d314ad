/*
 * Converts between USB/IP messages and plain values. The decoder reads a header from raw bytes,
 * while the append functions add to the end of a caller's buffer, so several messages can queue in
 * one output. Every field goes through the big-endian helpers, so the result does not depend on
 * the machine's byte order. URB headers share a 20-byte start and are filled up to 48 bytes
 * whatever the command. The decoder does not check lengths: the caller must hold a whole header.
 */
#include "usbip_wire.h"

#include <algorithm>
#include <cstring>

namespace dfusim {
namespace usbip {

uint32_t getBe32(const uint8_t* p) {
    // Widened before the shift, because a first byte of 0x80 or more would overflow an int.
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
           p[3];
}

uint16_t getBe16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

void putBe32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 3; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void putBe16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

Command decodeCommand(const uint8_t* h) {
    Command c;
    c.command = getBe32(h);
    c.seqnum = getBe32(h + 4);
    c.devid = getBe32(h + 8);
    c.direction = getBe32(h + 12);
    c.ep = getBe32(h + 16);
    // The bytes after the first 20 depend on the command. For a submit, start_frame at 28 and
    // interval at 36 are skipped; for other commands the unused fields stay zero.
    if (c.command == kCmdSubmit) {
        c.transferFlags = getBe32(h + 20);
        c.bufferLength = getBe32(h + 24);
        c.numberOfPackets = getBe32(h + 32);
        std::memcpy(c.setup, h + 40, 8);
    } else if (c.command == kCmdUnlink) {
        c.unlinkSeqnum = getBe32(h + 20);
    }
    return c;
}

namespace {

void appendBasic(std::vector<uint8_t>& out, uint32_t command, uint32_t seqnum, uint32_t direction, uint32_t ep) {
    putBe32(out, command);
    putBe32(out, seqnum);
    putBe32(out, 0);  // devid
    putBe32(out, direction);
    putBe32(out, ep);
}

void appendFixed(std::vector<uint8_t>& out, const std::string& text, size_t size) {
    // Leaves at least one zero at the end: with size 32, a text of 40 characters is cut to 31.
    size_t n = std::min(text.size(), size - 1);
    out.insert(out.end(), text.begin(), text.begin() + static_cast<long>(n));
    out.insert(out.end(), size - n, 0);
}

}  // namespace

std::vector<uint8_t> encodeSubmit(uint32_t seqnum, uint32_t direction, uint32_t ep, uint32_t bufferLength,
                                  const uint8_t setup[8]) {
    std::vector<uint8_t> out;
    appendBasic(out, kCmdSubmit, seqnum, direction, ep);
    putBe32(out, 0);  // transfer_flags
    putBe32(out, bufferLength);
    putBe32(out, 0);  // start_frame
    putBe32(out, 0);  // number_of_packets
    putBe32(out, 0);  // interval
    // 20 bytes of common fields, 20 of submit fields and 8 of setup make 48.
    out.insert(out.end(), setup, setup + 8);
    return out;
}

std::vector<uint8_t> encodeUnlink(uint32_t seqnum, uint32_t unlinkSeqnum) {
    std::vector<uint8_t> out;
    appendBasic(out, kCmdUnlink, seqnum, 0, 0);
    putBe32(out, unlinkSeqnum);
    // Pads the 24 bytes written so far to the full header.
    out.resize(kHeaderSize, 0);
    return out;
}

void appendRetSubmit(std::vector<uint8_t>& out, uint32_t seqnum, int32_t status, uint32_t actualLength,
                     const uint8_t* data, uint32_t dataLength) {
    appendBasic(out, kRetSubmit, seqnum, 0, 0);
    // A negative errno travels as two's complement: -32 is sent as FF FF FF E0.
    putBe32(out, static_cast<uint32_t>(status));
    putBe32(out, actualLength);
    putBe32(out, 0);  // start_frame
    putBe32(out, 0);  // number_of_packets: not isochronous
    putBe32(out, 0);  // error_count
    out.insert(out.end(), 8, 0);
    // Without data only the header goes out, even if actualLength is not zero, as for an OUT
    // transfer.
    if (data != nullptr) out.insert(out.end(), data, data + dataLength);
}

void appendRetUnlink(std::vector<uint8_t>& out, uint32_t seqnum, int32_t status) {
    appendBasic(out, kRetUnlink, seqnum, 0, 0);
    putBe32(out, static_cast<uint32_t>(status));
    // 20 + 4 + 24 = 48 bytes, the same size as the other headers.
    out.insert(out.end(), 24, 0);
}

void appendDeviceRecord(std::vector<uint8_t>& out, const detail::Device& device, const std::string& path,
                        const std::string& busId, uint32_t busnum, uint32_t devnum, bool interfaces) {
    std::vector<uint8_t> d = device.deviceDescriptor();
    std::vector<uint8_t> c = device.configDescriptor();
    appendFixed(out, path, 256);
    appendFixed(out, busId, kBusIdSize);
    putBe32(out, busnum);
    putBe32(out, devnum);
    putBe32(out, kSpeedFull);
    // Descriptors are little-endian and the record is big-endian: bytes 34 12 become 0x1234 and go
    // out as 12 34.
    putBe16(out, static_cast<uint16_t>(d[8] | d[9] << 8));    // idVendor
    putBe16(out, static_cast<uint16_t>(d[10] | d[11] << 8));  // idProduct
    putBe16(out, static_cast<uint16_t>(d[12] | d[13] << 8));  // bcdDevice
    out.push_back(d[4]);                                      // bDeviceClass
    out.push_back(d[5]);
    out.push_back(d[6]);
    out.push_back(c[5]);   // bConfigurationValue
    out.push_back(d[17]);  // bNumConfigurations
    out.push_back(c[4]);   // bNumInterfaces
    // The record is complete here: 256 + 32 + 12 + 6 + 6 = 312 bytes.
    if (!interfaces) return;
    out.push_back(device.interfaceClass());
    out.push_back(device.interfaceSubClass());
    out.push_back(device.interfaceProtocol());
    // Padding that rounds the interface entry up to four bytes.
    out.push_back(0);
}

void appendOpHeader(std::vector<uint8_t>& out, uint16_t code, uint32_t status) {
    putBe16(out, kVersion);
    putBe16(out, code);
    putBe32(out, status);
}

}  // namespace usbip
}  // namespace dfusim
