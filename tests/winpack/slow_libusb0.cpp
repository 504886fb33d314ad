// libusb0.dll for the tests: the simulated pedal (simpedal.dll, the simulator's libusb0.dll
// under another name) with every control transfer slowed by SLOW_USB_MS milliseconds (default
// 20), so that an update lasts long enough to be watched. The other exports are forwarded
// (slow_libusb0.def).
#include <cstdlib>

#include <windows.h>

namespace {

using ControlMsg = int (*)(void*, int, int, int, int, char*, int, int);

ControlMsg realControlMsg()
{
    static const ControlMsg function = [] {
        const HMODULE simulator = LoadLibraryW(L"simpedal.dll");
        return simulator == nullptr
                   ? nullptr
                   : reinterpret_cast<ControlMsg>(reinterpret_cast<void*>(GetProcAddress(simulator, "usb_control_msg")));
    }();
    return function;
}

DWORD delayMs()
{
    static const DWORD delay = [] {
        const char* text = std::getenv("SLOW_USB_MS");
        return text != nullptr ? static_cast<DWORD>(std::strtoul(text, nullptr, 10)) : 20UL;
    }();
    return delay;
}

}  // namespace

extern "C" int usb_control_msg(void* dev, int requesttype, int request, int value, int index, char* bytes, int size,
                               int timeout)
{
    const ControlMsg real = realControlMsg();
    if (real == nullptr)
        return -5;  // -EIO, as libusb-win32 reports a failed request
    Sleep(delayMs());
    return real(dev, requesttype, request, value, index, bytes, size, timeout);
}
