// A libusb 0.1 whose every answer is scripted: the bus layout, the descriptors, the result of
// each call and the bytes of each reply. Used by the device fuzzer in place of the real library.
// Each device reads its own answer tapes cyclically, so a device that repeats itself for ever
// keeps the engine busy for ever; the call budget turns that into a finding.
#ifndef FLASHKEEL_LYING_USB_H
#define FLASHKEEL_LYING_USB_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

namespace lying_usb {

struct AltSetting {
    uint8_t number = 0;
    uint8_t interface_class = 0xFE;
    uint8_t interface_subclass = 0x01;
    uint8_t interface_protocol = 0x02;
};

struct Interface {
    bool null_altsettings = false;  // altsetting left null, as a failed descriptor read leaves it
    std::vector<AltSetting> altsettings;
};

struct Config {
    bool null_interfaces = false;
    std::vector<Interface> interfaces;
};

// One tape: read from the front, wrapping round; an empty tape gives the device's default.
using Tape = std::vector<uint8_t>;

struct Device {
    uint16_t vendor = 0x03EB;
    uint16_t product = 0;
    bool null_configs = false;
    std::vector<Config> configs;
    // Bit (scan % 8) set: the device is missing from that scan of the bus.
    uint8_t absent_mask = 0;
    Tape outcomes;  // one byte per call: the result (control transfers: full, short or error)
    Tape statuses;  // GETSTATUS (6 bytes), GETSTATE and other IN replies; default dfuIDLE, OK
    Tape uploads;   // UPLOAD data; default 0xFF
};

struct Bus {
    std::vector<Device> devices;
};

// Most USB calls an input may make; a run that needs more than this is taken for a hang.
constexpr unsigned long CALL_BUDGET = 100000;

// How the devices read their command blocks: AVR32 selects memory units and 16-bit pages,
// AVR 8-bit pages, 8051 neither.
enum class Dialect { Chip8051, Avr, Avr32 };

// Replaces the whole bus (and forgets every handle of the previous one).
void install(const std::vector<Bus>& busses, Dialect dialect);

// Handles opened and not closed since install().
int open_handles();
// Whether a device with these ids was listed by any scan since install().
bool listed(uint16_t vendor, uint16_t product);
unsigned long calls();
// Every byte the devices handed out in UPLOAD replies since install(), in order.
const std::vector<uint8_t>& uploaded();

// The same bytes by what the device was asked to read: memory (0 flash, 2 EEPROM), AVR32 memory
// unit, and address (64 KB page and offset); the last value handed out for each.
struct ReadKey {
    uint8_t memory;
    uint8_t unit;
    uint32_t address;
    bool operator<(const ReadKey& other) const
    {
        return (memory != other.memory) ? memory < other.memory
               : (unit != other.unit)   ? unit < other.unit
                                        : address < other.address;
    }
};
const std::map<ReadKey, uint8_t>& read_back();

// Devices usb_open was asked for, in order (index in bus order), and whether a reset came first.
struct Open {
    size_t device;
    bool after_reset;
};
const std::vector<Open>& opens();

}  // namespace lying_usb

#endif
