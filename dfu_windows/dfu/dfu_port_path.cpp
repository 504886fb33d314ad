// The form of a port path. On its own, so that the argument parser can call it without
// linking the bus and, with it, libusb.
#include "dfu_bus.h"

#include <cstring>

bool dfu_bus_is_port_path(const char* text)
{
    if (nullptr == text)
        return false;
    // BUS-PORT, then .PORT for each hub on the way.
    const char* c = text;
    int digits = 0;
    for (; ('0' <= *c) && ('9' >= *c); c++)
        digits++;
    if ((0 == digits) || ('-' != *c))
        return false;
    for (;;) {
        c++;
        digits = 0;
        for (; ('0' <= *c) && ('9' >= *c); c++)
            digits++;
        if (0 == digits)
            return false;
        if ('\0' == *c)
            return strlen(text) < 64;
        if ('.' != *c)
            return false;
    }
}
