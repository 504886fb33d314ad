// The USB/IP wire format (the Linux kernel's Documentation/usb/usbip_protocol.rst): the 48-byte
// headers of the URB stream and the records of the TCP handshake, all big-endian.
#ifndef DFUSIM_USBIP_WIRE_H
#define DFUSIM_USBIP_WIRE_H

#include "sim_device.h"

#include <cstdint>
#include <string>
#include <vector>

namespace dfusim {
namespace usbip {

constexpr uint32_t kCmdSubmit = 1;
constexpr uint32_t kCmdUnlink = 2;
constexpr uint32_t kRetSubmit = 3;
constexpr uint32_t kRetUnlink = 4;
constexpr size_t kHeaderSize = 48;
constexpr uint32_t kDirOut = 0;
constexpr uint32_t kDirIn = 1;
// The largest data stage a request may carry: a control transfer's wLength is 16 bits.
constexpr uint32_t kMaxTransfer = 65535;

constexpr uint16_t kVersion = 0x0111;  // what Linux's usbip tools send and expect back
constexpr uint16_t kOpReqDevlist = 0x8005;
constexpr uint16_t kOpRepDevlist = 0x0005;
constexpr uint16_t kOpReqImport = 0x8003;
constexpr uint16_t kOpRepImport = 0x0003;
constexpr size_t kOpHeaderSize = 8;
constexpr size_t kBusIdSize = 32;
constexpr uint32_t kSpeedFull = 2;  // enum usb_device_speed

uint32_t getBe32(const uint8_t* p);
uint16_t getBe16(const uint8_t* p);
void putBe32(std::vector<uint8_t>& out, uint32_t v);
void putBe16(std::vector<uint8_t>& out, uint16_t v);

// A CMD_SUBMIT or CMD_UNLINK as it arrives.
struct Command {
    uint32_t command = 0;
    uint32_t seqnum = 0;
    uint32_t devid = 0;
    uint32_t direction = 0;
    uint32_t ep = 0;
    uint32_t transferFlags = 0;    // SUBMIT
    uint32_t bufferLength = 0;     // SUBMIT
    uint32_t numberOfPackets = 0;  // SUBMIT: 0 or 0xFFFFFFFF unless isochronous
    uint32_t unlinkSeqnum = 0;     // UNLINK
    uint8_t setup[8] = {};         // SUBMIT: the setup packet as it goes on the wire
};

// Decodes a 48-byte header.
Command decodeCommand(const uint8_t* header);
// The header of a CMD_SUBMIT (for tests and for hosts written here).
std::vector<uint8_t> encodeSubmit(uint32_t seqnum, uint32_t direction, uint32_t ep, uint32_t bufferLength,
                                  const uint8_t setup[8]);
std::vector<uint8_t> encodeUnlink(uint32_t seqnum, uint32_t unlinkSeqnum);
// RET_SUBMIT: `status` 0 or a negative errno; `data` (IN) follows the header.
void appendRetSubmit(std::vector<uint8_t>& out, uint32_t seqnum, int32_t status, uint32_t actualLength,
                     const uint8_t* data, uint32_t dataLength);
void appendRetUnlink(std::vector<uint8_t>& out, uint32_t seqnum, int32_t status);

// The 312-byte device record of OP_REP_DEVLIST and OP_REP_IMPORT; with `interfaces` the four
// bytes per interface that OP_REP_DEVLIST adds.
void appendDeviceRecord(std::vector<uint8_t>& out, const detail::Device& device, const std::string& path,
                        const std::string& busId, uint32_t busnum, uint32_t devnum, bool interfaces);
void appendOpHeader(std::vector<uint8_t>& out, uint16_t code, uint32_t status);

}  // namespace usbip
}  // namespace dfusim

#endif
