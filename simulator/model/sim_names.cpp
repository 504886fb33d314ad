// How the bus, its devices and failures are named everywhere but in libusb0.dll (which names them
// as libusb-win32 does, in sim_platform.windows.cpp): the simulator's Linux numbering, which the
// static library linked into tests keeps on every system.
#include "sim_platform.h"

#include <cstdio>
#include <string>

#ifndef DFUSIM_LIBUSB_WIN32
namespace dfusim {
namespace detail {

const char* busName() {
    return "001";
}

std::string deviceName(unsigned number, uint16_t, uint16_t) {
    char name[16];
    std::snprintf(name, sizeof name, "%03u", number);
    return name;
}

int driverResult(int result) {
    return result;
}

}  // namespace detail
}  // namespace dfusim
#endif
