/*
 * Opens a simulated chip for the bootloader layer and turns the simulator's transfer log into text
 * lines or raw payloads that tests can compare. A Pedal configures the simulator, looks the target
 * up in target_map and claims a matching device, whose handle then goes into the dfu_device handed
 * to the code under test. After that code has run, wire() and messages() read the simulator's log,
 * not the Pedal.
 */
#include "pedal.h"

#include <cstdio>

#include "arguments.h"
#include "debug.h"

namespace {

const target_mapping* find_target(const std::string& name)
{
    // The table ends at a row whose name is null, so an unknown target runs off the end and yields
    // nullptr.
    for (const target_mapping* row = target_map; nullptr != row->name; row++) {
        if (name == row->name) {
            return row;
        }
    }
    return nullptr;
}

std::string hex(const std::vector<uint8_t>& bytes)
{
    std::string text;
    // A space, two digits and the terminator fill the four bytes exactly: 0x0A becomes " 0A".
    char cell[4];
    for (const uint8_t byte : bytes) {
        std::snprintf(cell, sizeof(cell), " %02X", byte);
        text += cell;
    }
    return text;
}

}  // namespace

Pedal::Pedal(const std::string& target) : Pedal(simpedal::configFor(target)) {}

Pedal::Pedal(const dfusim::Config& config)
{
    debug_level = 0;
    dfusim::configure(config);
    const target_mapping* row = find_target(config.target);
    if (nullptr == row) {
        // device_ stays zeroed here, as when no claim succeeds below; the constructor does not
        // throw, so tests ask opened().
        return;
    }
    for (struct usb_device* dev : simpedal::devicesWith(row->vendor_id, row->chip_id)) {
        const int interface = dfu_find_interface(dev, row->require_dfu_class);
        // Interface 0 is valid; only a negative result means none was found. A refused claim moves
        // on to the next device.
        if (interface >= 0 && claim_.take(dev, interface)) {
            device_.handle = claim_.handle();
            device_.interface = interface;
            device_.type = row->device_type;
            return;
        }
    }
}

Pedal::~Pedal()
{
    // device_.handle came from this claim, so a pointer from device() must not outlive the Pedal.
    claim_.close();
    debug_level = 0;
}

std::vector<std::string> wire()
{
    std::vector<std::string> lines;
    for (const dfusim::LogEntry& entry : dfusim::transferLog()) {
        std::string line;
        switch (entry.bRequest) {
        case DFU_DNLOAD:
            if (0 == entry.wLength) {
                line = "DN";
            } else if (entry.wLength <= 8) {
                line = "DN" + hex(entry.data);
            } else {
                // Eight bytes are still printed in full, nine become "MSG 9". messages() splits at
                // the same limit, so its entries match the MSG lines in order.
                line = "MSG " + std::to_string(entry.wLength);
            }
            break;
        case DFU_UPLOAD:
            line = "UP " + std::to_string(entry.wLength);
            break;
        case DFU_GETSTATUS:
            line = "ST";
            break;
        case DFU_CLRSTATUS:
            line = "CLR";
            break;
        default:
            line = "REQ " + std::to_string(entry.bRequest);
            break;
        }
        if (entry.result < 0) {
            line += " !" + std::to_string(entry.result);
        }
        lines.push_back(line);
    }
    return lines;
}

std::vector<std::vector<uint8_t>> messages()
{
    std::vector<std::vector<uint8_t>> found;
    for (const dfusim::LogEntry& entry : dfusim::transferLog()) {
        if (DFU_DNLOAD == entry.bRequest && entry.wLength > 8) {
            found.push_back(entry.data);
        }
    }
    return found;
}

std::string dn(const std::vector<uint8_t>& bytes) { return "DN" + hex(bytes); }

// -1 lies outside 0 to 255, so a hole cannot be mistaken for an erased 0xFF byte.
std::vector<int16_t> holes(const size_t size) { return std::vector<int16_t>(size, -1); }
