// Naming and choosing devices on the bus, and the record of a device we may not use.
#include "dfu_bus.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>

namespace {

char selected_bus[64] = "";
char selected_file[64] = "";

// After a reset of the chosen device: the names its bus showed then, none of them it any more.
bool following = false;
std::set<std::string> names_before_reset;

bool denied = false;
char denied_name[DFU_BUS_NAME_LENGTH] = "";

bool __all_digits(const char* text)
{
    if ('\0' == *text)
        return false;
    for (; '\0' != *text; text++) {
        if ((*text < '0') || (*text > '9'))
            return false;
    }
    return true;
}

// Leading zeros do not count; long runs of digits compare by length first.
bool __same_name(const char* wanted, const char* actual)
{
    if (!__all_digits(wanted) || !__all_digits(actual))
        return 0 == strcmp(wanted, actual);
    while ('0' == wanted[0] && '\0' != wanted[1])
        wanted++;
    while ('0' == actual[0] && '\0' != actual[1])
        actual++;
    return 0 == strcmp(wanted, actual);
}

void __copy(char* to, const size_t size, const char* from)
{
    snprintf(to, size, "%s", (nullptr != from) ? from : "");
}

}  // namespace

void dfu_bus_device_name(const struct usb_device* device, char* name, const size_t size)
{
    if ((nullptr == name) || (0 == size))
        return;
    if (nullptr == device) {
        name[0] = '\0';
        return;
    }
    snprintf(name, size, "%s:%s", (nullptr != device->bus) ? device->bus->dirname : "",
             device->filename);
}

void dfu_bus_select(const char* bus, const char* file)
{
    __copy(selected_bus, sizeof(selected_bus), bus);
    __copy(selected_file, sizeof(selected_file), file);
    following = false;
    names_before_reset.clear();
}

void dfu_bus_follow_reset(const struct usb_device* device)
{
    if (!dfu_bus_selection_active() || (nullptr == device) || (nullptr == device->bus))
        return;
    following = true;
    names_before_reset.clear();
    for (const struct usb_device* dev = device->bus->devices; nullptr != dev; dev = dev->next)
        names_before_reset.insert(dev->filename);
    names_before_reset.insert(device->filename);
}

bool dfu_bus_selection_active()
{
    return ('\0' != selected_bus[0]) || ('\0' != selected_file[0]);
}

bool dfu_bus_is_named(const struct usb_device* device, const char* bus, const char* file)
{
    if ((nullptr == device) || (nullptr == device->bus) || (nullptr == bus) || (nullptr == file))
        return false;
    return __same_name(bus, device->bus->dirname) && __same_name(file, device->filename);
}

bool dfu_bus_selected(const struct usb_device* device)
{
    if (!dfu_bus_selection_active())
        return true;
    if (!following)
        return dfu_bus_is_named(device, selected_bus, selected_file);
    return (nullptr != device) && (nullptr != device->bus) &&
           __same_name(selected_bus, device->bus->dirname) &&
           (0 == names_before_reset.count(device->filename));
}

int dfu_bus_count(const uint16_t vendor, const uint16_t product)
{
    usb_find_busses();
    usb_find_devices();

    int count = 0;
    for (struct usb_bus* bus = usb_get_busses(); nullptr != bus; bus = bus->next) {
        for (struct usb_device* dev = bus->devices; nullptr != dev; dev = dev->next) {
            if ((vendor == dev->descriptor.idVendor) && (product == dev->descriptor.idProduct) &&
                dfu_bus_selected(dev))
                count++;
        }
    }
    return count;
}

void dfu_access_clear()
{
    denied = false;
    denied_name[0] = '\0';
}

void dfu_access_note(const struct usb_device* device, const int result)
{
#ifdef __linux__
    // libusb 0.1 on Linux opens a device node it may only read, and the kernel then refuses
    // every request on it with EPERM; a node it may not even read fails the open with EACCES.
    const int error = (nullptr == device) ? 0 : ((0 == result) ? errno : -result);
    if ((EACCES != error) && (EPERM != error))
        return;
    if (!denied)
        dfu_bus_device_name(device, denied_name, sizeof(denied_name));
    denied = true;
#else
    // Elsewhere a refusal means a missing or foreign driver, which is told another way.
    (void)device;
    (void)result;
#endif
}

bool dfu_access_denied()
{
    return denied;
}

const char* dfu_access_denied_name()
{
    return denied_name;
}
