// The transfer log: one line per control transfer, the same for every front.
#ifndef DFUSIM_LOG_H
#define DFUSIM_LOG_H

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

namespace detail {

// SEQ bmRequestType bRequest wValue wIndex wLength result DATA (see README.md).
std::string formatLogLine(const LogEntry& entry);

}  // namespace detail
}  // namespace dfusim

#endif
