// Naming and choosing devices on the bus, and the record of a device we may not use.
#include "dfu_bus.h"

#include "../engine_state.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#ifndef _WIN32
#include <dirent.h>
#endif

namespace {

// The choice and the notes live in the engine's record, so that a new run starts without them.
engine_run_state::bus_state& state = engine.run.bus;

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

#ifndef _WIN32
// A number of at most 9 digits, or -1.
long __number(const char* text)
{
    if ((nullptr == text) || !__all_digits(text) || (strlen(text) > 9))
        return -1;
    return strtol(text, nullptr, 10);
}

// The decimal number in a small sysfs attribute file, or -1.
long __read_number(const std::string& path)
{
    FILE* file = fopen(path.c_str(), "r");
    if (nullptr == file)
        return -1;
    char text[32] = "";
    const bool read = nullptr != fgets(text, sizeof(text), file);
    fclose(file);
    if (!read)
        return -1;
    text[strcspn(text, "\r\n")] = '\0';
    return __number(text);
}
#endif

std::string __port_of(const struct usb_device* device)
{
    char port[DFU_BUS_NAME_LENGTH];
    return dfu_bus_port(device, port, sizeof(port)) ? std::string(port) : std::string();
}

}  // namespace

void dfu_bus_set_sysfs_root(const char* root)
{
    state.sysfs_root = ((nullptr != root) && ('\0' != root[0])) ? root : "/sys/bus/usb/devices";
}

bool dfu_bus_port(const struct usb_device* device, char* port, const size_t size)
{
    if ((nullptr == port) || (0 == size))
        return false;
    port[0] = '\0';
#ifdef _WIN32
    (void)device;
    return false;
#else
    if ((nullptr == device) || (nullptr == device->bus))
        return false;
    const long bus = __number(device->bus->dirname);
    const long number = __number(device->filename);
    if ((bus < 0) || (number < 0))
        return false;
    DIR* dir = opendir(state.sysfs_root.c_str());
    if (nullptr == dir)
        return false;
    bool found = false;
    for (const struct dirent* entry = readdir(dir); (nullptr != entry) && !found;
         entry = readdir(dir)) {
        // Root hubs are "usbN" and interfaces carry a colon: neither is a port.
        if (!dfu_bus_is_port_path(entry->d_name))
            continue;
        const std::string path = state.sysfs_root + "/" + entry->d_name;
        if ((bus == __read_number(path + "/busnum")) &&
            (number == __read_number(path + "/devnum"))) {
            snprintf(port, size, "%s", entry->d_name);
            found = true;
        }
    }
    closedir(dir);
    return found;
#endif
}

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
    __copy(state.selected_bus, sizeof(state.selected_bus), bus);
    __copy(state.selected_file, sizeof(state.selected_file), file);
    state.selected_port[0] = '\0';
    state.following = false;
    state.names_before_reset.clear();
    state.name_before_reset.clear();
    state.name_after_reset.clear();
    state.port_before_reset.clear();
    state.bus_before_reset.clear();
    state.chosen_port.clear();
}

void dfu_bus_select_port(const char* port)
{
    dfu_bus_select(nullptr, nullptr);
    __copy(state.selected_port, sizeof(state.selected_port), port);
}

void dfu_bus_follow_reset(const struct usb_device* device)
{
    if (!dfu_bus_selection_active() || (nullptr == device) || (nullptr == device->bus))
        return;
    char name[DFU_BUS_NAME_LENGTH];
    dfu_bus_device_name(device, name, sizeof(name));
    if (!state.following)
        state.name_before_reset = name;
    state.following = true;
    // A real kernel keeps the device's number through a reset, other stacks give it a new
    // one: the old name stays acceptable, and so is any name that is new on the bus.
    state.name_after_reset = device->filename;
    state.bus_before_reset = device->bus->dirname;
    state.port_before_reset = state.chosen_port.empty() ? __port_of(device) : state.chosen_port;
    state.names_before_reset.clear();
    for (const struct usb_device* dev = device->bus->devices; nullptr != dev; dev = dev->next) {
        if (dev != device)
            state.names_before_reset.insert(dev->filename);
    }
}

const char* dfu_bus_name_before_reset()
{
    return state.name_before_reset.c_str();
}

bool dfu_bus_selection_active()
{
    return ('\0' != state.selected_bus[0]) || ('\0' != state.selected_file[0]) ||
           ('\0' != state.selected_port[0]);
}

bool dfu_bus_is_chosen(const struct usb_device* device)
{
    if ('\0' != state.selected_port[0])
        return __port_of(device) == state.selected_port;
    return dfu_bus_is_named(device, state.selected_bus, state.selected_file);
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
    if (!state.following) {
        if (!dfu_bus_is_chosen(device))
            return false;
        state.chosen_port = __port_of(device);
        return true;
    }
    if (!state.port_before_reset.empty())
        return __port_of(device) == state.port_before_reset;
    return (nullptr != device) && (nullptr != device->bus) &&
           __same_name(state.bus_before_reset.c_str(), device->bus->dirname) &&
           ((state.name_after_reset == device->filename) ||
            (0 == state.names_before_reset.count(device->filename)));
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
    state.denied = false;
    state.denied_name[0] = '\0';
    state.failed_step = DFU_STEP_NONE;
    state.failed_result = 0;
    state.failed_name[0] = '\0';
}

void dfu_bus_note_failure(const struct usb_device* device, const dfu_bus_step step,
                          const int result)
{
    state.failed_step = step;
    if (DFU_STEP_IDLE == step)
        state.failed_result = result;
    else
        state.failed_result = (DFU_STEP_OPEN == step && 0 == result) ? errno : -result;
    dfu_bus_device_name(device, state.failed_name, sizeof(state.failed_name));
}

dfu_bus_step dfu_bus_failed_step()
{
    return state.failed_step;
}

int dfu_bus_failed_result()
{
    return state.failed_result;
}

const char* dfu_bus_failed_name()
{
    return state.failed_name;
}

void dfu_access_note(const struct usb_device* device, const int result)
{
#ifdef __linux__
    // libusb 0.1 on Linux opens a device node it may only read, and the kernel then refuses
    // every request on it with EPERM; a node it may not even read fails the open with EACCES.
    const int error = (nullptr == device) ? 0 : ((0 == result) ? errno : -result);
    if ((EACCES != error) && (EPERM != error))
        return;
    if (!state.denied)
        dfu_bus_device_name(device, state.denied_name, sizeof(state.denied_name));
    state.denied = true;
#else
    // Elsewhere a refusal means a missing or foreign driver, which is told another way.
    (void)device;
    (void)result;
#endif
}

bool dfu_access_denied()
{
    return state.denied;
}

const char* dfu_access_denied_name()
{
    return state.denied_name;
}
