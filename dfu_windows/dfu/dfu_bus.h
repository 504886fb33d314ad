// The bus as a user sees it: devices named as libusb names them, one of them chosen, and
// what discovery learnt about a device it was not allowed to use.
#ifndef BRAKKA_DFU_BUS_H
#define BRAKKA_DFU_BUS_H

#include <cstddef>
#include <cstdint>
#include <usb.h>

// "BUS:DEVICE" with the names libusb gives them (usb_bus::dirname, usb_device::filename).
enum { DFU_BUS_NAME_LENGTH = 160 };
void dfu_bus_device_name(const struct usb_device* device, char* name, const size_t size);

// Restricts discovery to one device; null or empty names lift the restriction.
// Names made only of digits compare as numbers, so "1:4" chooses "001:004".
void dfu_bus_select(const char* bus, const char* file);
bool dfu_bus_selection_active();
// Whether the device passes the restriction.
bool dfu_bus_selected(const struct usb_device* device);
// The chosen device was reset and comes back under a new name: from now on the restriction
// takes a device on the same bus that was not there before the reset.
void dfu_bus_follow_reset(const struct usb_device* device);
// Whether the device is the one the restriction names, ids regardless.
bool dfu_bus_is_named(const struct usb_device* device, const char* bus, const char* file);

// Rescans and counts devices with these ids that pass the restriction.
int dfu_bus_count(const uint16_t vendor, const uint16_t product);

// Access: discovery notes a device with the ids that it could not open, configure or claim
// because the user may not write to it. Cleared at the start of each discovery.
void dfu_access_clear();
// result: what usb_open (null: errno counts), usb_set_configuration or usb_claim_interface said.
void dfu_access_note(const struct usb_device* device, const int result);
bool dfu_access_denied();
// "BUS:DEVICE" of the first denied device, or "" when none was.
const char* dfu_access_denied_name();

#endif
