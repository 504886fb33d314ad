/*
 * Turns one transfer record into a log line: its numbers first, then its data bytes in hex.
 */
#include "sim_log.h"

#include <cstdio>

namespace dfusim {
namespace detail {

std::string formatLogLine(const LogEntry& e) {
    char head[96];
    std::snprintf(head, sizeof head, "%u %02x %02x %04x %04x %u %d ", e.sequence, e.bmRequestType, e.bRequest, e.wValue,
                  e.wIndex, e.wLength, e.result);
    std::string line = head;
    // The dash keeps the data column present when a transfer carried no bytes.
    if (e.data.empty()) line += "-";
    static const char digits[] = "0123456789abcdef";
    for (uint8_t b : e.data) {
        line += digits[b >> 4];
        line += digits[b & 0xF];
    }
    return line;
}

}  // namespace detail
}  // namespace dfusim
