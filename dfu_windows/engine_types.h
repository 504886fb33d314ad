// The few types and sizes every layer of the engine names: the chip families, and the bus's
// name length and discovery steps that the engine's state records. Beneath every other engine
// header, it includes none of them.
#ifndef BRAKKA_ENGINE_TYPES_H
#define BRAKKA_ENGINE_TYPES_H

#include <cstdint>

enum atmel_device_type : int32_t { DEVICE_8051 = 0, DEVICE_AVR = 1, DEVICE_AVR32 = 2 };

// "BUS:DEVICE" with the names libusb gives them (usb_bus::dirname, usb_device::filename).
enum { DFU_BUS_NAME_LENGTH = 160 };

// Why discovery could not use a device with the ids, the last one it tried: cleared with the
// access record.
enum dfu_bus_step {
    DFU_STEP_NONE,
    DFU_STEP_OPEN,
    DFU_STEP_CONFIGURE,
    DFU_STEP_CLAIM,
    DFU_STEP_IDLE
};

#endif
