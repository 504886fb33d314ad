// The bus as a user sees it: devices named as libusb names them, one of them chosen, and
// what discovery learnt about a device it was not allowed to use.
#ifndef BRAKKA_DFU_BUS_H
#define BRAKKA_DFU_BUS_H

#include <cstddef>
#include <cstdint>
#include <usb.h>

#include "../engine_types.h"

// "BUS:DEVICE" in at most DFU_BUS_NAME_LENGTH bytes.
void dfu_bus_device_name(const struct usb_device* device, char* name, const size_t size);

// The port a device sits in as Linux's sysfs names it (e.g. "1-1.3"), found from the bus and
// device numbers. Returns true with port filled, or false with port empty when sysfs does not
// know it (other systems, root hubs, a simulator).
bool dfu_bus_port(const struct usb_device* device, char* port, const size_t size);
// Returns whether text has the form of a Linux sysfs port path: BUS-PORT[.PORT...], digits
// only, shorter than the 64 bytes that hold a port (root hubs and interfaces are not ports).
bool dfu_bus_is_port_path(const char* text);
// Where dfu_bus_port looks; null: /sys/bus/usb/devices. For tests with a tree of their own.
void dfu_bus_set_sysfs_root(const char* root);

// Restricts discovery to one device; null or empty names lift the restriction.
// Names made only of digits compare as numbers, so "1:4" chooses "001:004".
void dfu_bus_select(const char* bus, const char* file);
// Returns whether a restriction (by name or by port) is in force.
bool dfu_bus_selection_active();
// Restricts discovery to the device in this port (sysfs name); null or empty lifts it.
void dfu_bus_select_port(const char* port);
// Returns whether the device passes the restriction (always true without one).
bool dfu_bus_selected(const struct usb_device* device);
// The chosen device was reset and comes back, under its old name or a new one: from now on
// the restriction takes the device in the same port when sysfs names one, else a device on the
// same bus under the old name or under a name that was not there before the reset.
void dfu_bus_follow_reset(const struct usb_device* device);
// Returns "BUS:DEVICE" of the chosen device before its first reset, or "" when none was
// followed.
const char* dfu_bus_name_before_reset();
// Returns whether the device is the one bus and file name, ids regardless.
bool dfu_bus_is_named(const struct usb_device* device, const char* bus, const char* file);
// Returns whether the device is the one the restriction names, by name or port, ids regardless.
bool dfu_bus_is_chosen(const struct usb_device* device);

// Rescans the bus. Returns the number of devices with these ids that pass the restriction.
int dfu_bus_count(const uint16_t vendor, const uint16_t product);

// Access: discovery notes a device with the ids that it could not open, configure or claim
// because the user may not write to it. Cleared at the start of each discovery.
void dfu_access_clear();
// result: what usb_open (null: errno counts), usb_set_configuration or usb_claim_interface said.
void dfu_access_note(const struct usb_device* device, const int result);
// Returns whether a device was noted since the last clear.
bool dfu_access_denied();

// Why discovery could not use a device with the ids (dfu_bus_step), the last one it tried.
// result as for dfu_access_note (null open: errno counts); for DFU_STEP_IDLE the passes made.
void dfu_bus_note_failure(const struct usb_device* device, const dfu_bus_step step,
                          const int result);
// Return the step (DFU_STEP_NONE when none failed), its errno value (positive) or passes, and
// the device's "BUS:DEVICE" ("" when none failed).
dfu_bus_step dfu_bus_failed_step();
int dfu_bus_failed_result();
const char* dfu_bus_failed_name();
// Returns "BUS:DEVICE" of the first denied device, or "" when none was.
const char* dfu_access_denied_name();

#endif
