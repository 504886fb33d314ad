// The scripted libusb 0.1: see lying_usb.h. It also checks the engine's side of the contract
// (no call on a closed handle, class requests only to the claimed interface, buffers as long as
// the lengths given) and aborts with a message when it is broken, so that libFuzzer keeps the input.
#include "lying_usb.h"

#include <unistd.h>
#include <usb.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <utility>

// A handle stays in the state's list after it is closed, with open set to false, so that a later
// call on it can be told from a call on an unknown pointer. claimed holds one interface number, or
// -1 for none; a second successful claim replaces the first.
struct usb_dev_handle {
    size_t device = 0;  // index into the devices of the bus
    bool open = true;
    bool reset = false;  // after usb_reset the handle reaches nothing
    int claimed = -1;
};

namespace lying_usb {
namespace {

// Straight to the error stream's descriptor: the harness points the stdio streams at /dev/null.
[[noreturn]] void broken(const char* format, ...)
{
    char text[256];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    dprintf(2, "lying_usb: %s\n", text);
    abort();
}

// The libusb structures of one device, sized exactly as the descriptors say, so that a read
// past any of them is an ASan finding.
struct DeviceRecord {
    // A private copy of the script, so the caller's Bus vector need not outlive install().
    Device script;
    struct usb_device device {};
    std::unique_ptr<usb_config_descriptor[]> configs;
    // The libusb structures hold raw pointers into these arrays. Growing the outer vector moves
    // the unique_ptr objects but not the arrays they own, so those pointers stay valid while the
    // record lives.
    std::vector<std::unique_ptr<usb_interface[]>> interfaces;
    std::vector<std::unique_ptr<usb_interface_descriptor[]>> altsettings;
    size_t bus = 0;
    // What the bootloader was last told to read.
    uint8_t unit = 0;
    uint16_t page = 0;
    uint8_t read_memory = 0;
    uint32_t read_at = 0;
    // Cursors into the three tapes. They belong to the device and not to a handle, so closing and
    // reopening it carries on where the tape stood.
    size_t outcome_at = 0;
    size_t status_at = 0;
    size_t upload_at = 0;
};

// Everything that lasts between calls, owned in one place so that install() can drop it all with a
// single assignment. The pointers handed to the engine point into objects owned here.
struct State {
    std::vector<std::unique_ptr<usb_bus>> busses;
    std::vector<std::unique_ptr<DeviceRecord>> devices;
    std::vector<std::unique_ptr<usb_dev_handle>> handles;
    std::set<std::pair<uint16_t, uint16_t>> listed;
    unsigned scans = 0;
    unsigned long calls = 0;
    std::vector<uint8_t> uploaded;
    std::map<ReadKey, uint8_t> read_back;
    std::vector<Open> opens;
    bool any_reset = false;
    Dialect dialect = Dialect::Avr32;
};

State state;

// The cursor is reduced modulo the tape length, so a three-byte tape gives bytes 0, 1, 2, 0 and so
// on. An empty tape returns the fallback before the modulo, which would otherwise divide by zero.
uint8_t next_byte(const Tape& tape, size_t* at, const uint8_t fallback)
{
    if (tape.empty())
        return fallback;
    const uint8_t byte = tape[*at % tape.size()];
    *at = (*at + 1) % tape.size();
    return byte;
}

// Indexed by the low three bits of an outcome byte: 0xE0 gives -32, 0xE1 gives -19 and 0xFF gives
// -16.
const int errors[8] = { -32 /* EPIPE */, -19 /* ENODEV */, -110 /* ETIMEDOUT */, -5 /* EIO */,
                        -22 /* EINVAL */, -71 /* EPROTO */, -1 /* EPERM */, -16 /* EBUSY */ };

// Outcome of a call without data: 0, or one of the errors for the top eighth of byte values.
int simple_result(DeviceRecord& record)
{
    const uint8_t byte = next_byte(record.script.outcomes, &record.outcome_at, 0);
    // Bytes 0xC0 to 0xDF, which shorten a control transfer, count as plain success here.
    return (byte >= 0xE0) ? errors[byte & 7] : 0;
}

// DEVICE_FUZZ_VERBOSE: one line per call, to read a finding by.
bool tracing()
{
    static const bool on = nullptr != getenv("DEVICE_FUZZ_VERBOSE");
    return on;
}

#define TRACE(...) do { if (tracing()) dprintf(2, "usb: " __VA_ARGS__); } while (0)

void count_call()
{
    // The count is raised before the test, so call number CALL_BUDGET still passes and the next
    // one aborts.
    if (++state.calls > CALL_BUDGET)
        broken("more than %lu USB calls in one run: the engine does not stop", CALL_BUDGET);
}

// Looks the pointer up by comparing addresses and reads its fields only after a match, so a stray
// pointer is reported and never dereferenced. Every call that takes a handle comes through here
// first, which also charges it to the budget; closing twice therefore aborts.
usb_dev_handle* checked(usb_dev_handle* handle, const char* call)
{
    count_call();
    for (const auto& known : state.handles) {
        if (known.get() == handle) {
            if (!handle->open)
                broken("%s on a closed handle", call);
            return handle;
        }
    }
    broken("%s on a handle that usb_open never returned", call);
}

// Fills in the descriptor tree of one device from its script. It must run before the record is
// added to state.devices, because the device number is taken from the current size plus one and
// runs on across busses.
void build(DeviceRecord& record, const size_t bus_index, usb_bus* bus)
{
    const Device& script = record.script;
    struct usb_device& device = record.device;
    record.bus = bus_index;
    device.bus = bus;
    snprintf(device.filename, sizeof device.filename, "%03zu", state.devices.size() + 1);
    device.devnum = static_cast<uint8_t>(state.devices.size() + 1);
    device.descriptor.bLength = USB_DT_DEVICE_SIZE;
    device.descriptor.bDescriptorType = USB_DT_DEVICE;
    device.descriptor.bcdUSB = 0x0200;
    device.descriptor.bMaxPacketSize0 = 64;
    device.descriptor.idVendor = script.vendor;
    device.descriptor.idProduct = script.product;
    // The count is written before the null_configs test, so such a device announces its
    // configurations while its config pointer stays null.
    device.descriptor.bNumConfigurations = static_cast<uint8_t>(script.configs.size());
    if (script.null_configs)
        return;

    // The trailing parentheses zero the array. Pointers skipped further down, for null_interfaces
    // or null_altsettings, are then null and not garbage, although the counts beside them are
    // already set.
    record.configs.reset(new usb_config_descriptor[script.configs.size()]());
    device.config = record.configs.get();
    for (size_t c = 0; c < script.configs.size(); c++) {
        const Config& config = script.configs[c];
        usb_config_descriptor& out = record.configs[c];
        out.bLength = USB_DT_CONFIG_SIZE;
        out.bDescriptorType = USB_DT_CONFIG;
        out.bConfigurationValue = static_cast<uint8_t>(c + 1);
        out.bNumInterfaces = static_cast<uint8_t>(config.interfaces.size());
        if (config.null_interfaces)
            continue;
        record.interfaces.emplace_back(new usb_interface[config.interfaces.size()]());
        out.interface = record.interfaces.back().get();
        for (size_t i = 0; i < config.interfaces.size(); i++) {
            const Interface& interface = config.interfaces[i];
            out.interface[i].num_altsetting = static_cast<int>(interface.altsettings.size());
            if (interface.null_altsettings)
                continue;
            record.altsettings.emplace_back(new usb_interface_descriptor[interface.altsettings.size()]());
            out.interface[i].altsetting = record.altsettings.back().get();
            for (size_t a = 0; a < interface.altsettings.size(); a++) {
                const AltSetting& alt = interface.altsettings[a];
                usb_interface_descriptor& setting = out.interface[i].altsetting[a];
                setting.bLength = USB_DT_INTERFACE_SIZE;
                setting.bDescriptorType = USB_DT_INTERFACE;
                // The interface number comes from the script and need not match the position in
                // the array, unlike the alternate setting number, which is the position.
                setting.bInterfaceNumber = alt.number;
                setting.bAlternateSetting = static_cast<uint8_t>(a);
                setting.bInterfaceClass = alt.interface_class;
                setting.bInterfaceSubClass = alt.interface_subclass;
                setting.bInterfaceProtocol = alt.interface_protocol;
            }
        }
    }
}

// Memory selections and read commands, as the bootloader of the dialect understands them.
void note_command(DeviceRecord& record, const uint8_t* data, const int size)
{
    // The same four bytes select a memory unit in one dialect and an 8-bit page in another; for
    // Chip8051 they change nothing.
    if (size >= 4 && 0x06 == data[0] && 0x03 == data[1] && 0x00 == data[2]) {
        if (Dialect::Avr32 == state.dialect)
            record.unit = data[3];
        else if (Dialect::Avr == state.dialect)
            record.page = data[3];
    } else if (size >= 5 && 0x06 == data[0] && 0x03 == data[1] && 0x01 == data[2]
               && Dialect::Avr32 == state.dialect) {
        // High byte first: 0x01 then 0x02 selects page 0x0102.
        record.page = static_cast<uint16_t>((data[3] << 8) | data[4]);
    } else if (size >= 6 && 0x03 == data[0] && (0x00 == data[1] || 0x02 == data[1])) {
        record.read_memory = data[1];
        // The page in force when the read command arrives goes into the upper half: page 2 with
        // address bytes 0x12 0x34 gives 0x00021234. A later page selection does not move read_at
        // until another read command comes.
        record.read_at = (static_cast<uint32_t>(record.page) << 16) | static_cast<uint32_t>((data[2] << 8) | data[3]);
    }
}

}  // namespace

void install(const std::vector<Bus>& busses, const Dialect dialect)
{
    // Destroys the previous busses, devices and handles, so no pointer obtained before this call
    // may be used after it. The call count, scan number and recorded uploads start afresh too.
    state = State();
    state.dialect = dialect;
    for (size_t b = 0; b < busses.size(); b++) {
        auto bus = std::make_unique<usb_bus>();
        snprintf(bus->dirname, sizeof bus->dirname, "%03zu", b + 1);
        bus->location = static_cast<uint32_t>(b + 1);
        for (const Device& script : busses[b].devices) {
            // Each record has its own heap allocation because the engine and the bus lists keep
            // the address of its device member, which must not change when state.devices grows.
            auto record = std::make_unique<DeviceRecord>();
            record->script = script;
            build(*record, b, bus.get());
            state.devices.push_back(std::move(record));
        }
        state.busses.push_back(std::move(bus));
    }
    // Linked in a second pass, since a bus can point to its successor only once that one exists.
    for (size_t b = 0; b < state.busses.size(); b++) {
        state.busses[b]->next = (b + 1 < state.busses.size()) ? state.busses[b + 1].get() : nullptr;
        state.busses[b]->prev = (b > 0) ? state.busses[b - 1].get() : nullptr;
    }
}

int open_handles()
{
    int count = 0;
    for (const auto& handle : state.handles)
        count += handle->open ? 1 : 0;
    return count;
}

bool listed(const uint16_t vendor, const uint16_t product)
{
    return state.listed.count({ vendor, product }) > 0;
}

unsigned long calls()
{
    return state.calls;
}

const std::vector<uint8_t>& uploaded()
{
    return state.uploaded;
}

const std::map<ReadKey, uint8_t>& read_back()
{
    return state.read_back;
}

const std::vector<Open>& opens()
{
    return state.opens;
}

}  // namespace lying_usb

using namespace lying_usb;

extern "C" {

void usb_init(void) {}

void usb_set_debug(int) {}

int usb_find_busses(void)
{
    count_call();
    // The busses are fixed by install(), so a search never reports a change.
    return 0;
}

// Each scan lists the devices present in it, in order, on their busses.
int usb_find_devices(void)
{
    count_call();
    const unsigned scan = state.scans++;
    // The lists are rebuilt from nothing on every scan, so a device absent this time is not left
    // linked from the last one.
    for (auto& bus : state.busses)
        bus->devices = nullptr;
    // The tail of each bus's list so far, which lets devices be appended in script order.
    std::vector<struct usb_device*> last(state.busses.size(), nullptr);
    int listed_now = 0;
    for (auto& record : state.devices) {
        struct usb_device* device = &record->device;
        device->next = nullptr;
        device->prev = nullptr;
        // The mask repeats every eight scans, counted from 0: a mask of 0x02 hides the device from
        // scans 1, 9, 17 and so on.
        if (0 != (record->script.absent_mask & (1u << (scan % 8))))
            continue;
        usb_bus* bus = state.busses[record->bus].get();
        if (nullptr == last[record->bus]) {
            bus->devices = device;
        } else {
            last[record->bus]->next = device;
            device->prev = last[record->bus];
        }
        last[record->bus] = device;
        state.listed.insert({ record->script.vendor, record->script.product });
        listed_now++;
    }
    TRACE("scan %u lists %d device(s)\n", scan, listed_now);
    return listed_now;
}

struct usb_bus* usb_get_busses(void)
{
    // The busses can be walked right after install(), but their device lists stay null until the
    // first scan.
    return state.busses.empty() ? nullptr : state.busses.front().get();
}

usb_dev_handle* usb_open(struct usb_device* dev)
{
    count_call();
    // Searches all installed devices, not just those in the latest scan, so a pointer kept from an
    // earlier scan can still be opened.
    for (size_t i = 0; i < state.devices.size(); i++) {
        DeviceRecord& record = *state.devices[i];
        if (&record.device != dev)
            continue;
        // Recorded before the outcome is drawn, so refused attempts appear in opens() as well.
        state.opens.push_back({ i, state.any_reset });
        const uint8_t outcome = next_byte(record.script.outcomes, &record.outcome_at, 0);
        if (outcome >= 0xE0) {
            // As open(2) leaves it: a node the user may not write to, or one that went away.
            TRACE("open device %zu (%04x:%04x): refused\n", i, record.script.vendor, record.script.product);
            // An odd byte such as 0xE1 gives EACCES, 0xE2 gives EPERM, and 0xE0 or 0xE4 gives
            // ENODEV.
            errno = (outcome & 1) ? EACCES : ((outcome & 2) ? EPERM : ENODEV);
            return nullptr;
        }
        state.handles.push_back(std::make_unique<usb_dev_handle>());
        state.handles.back()->device = i;
        TRACE("open device %zu (%04x:%04x): handle %zu\n", i, record.script.vendor,
              record.script.product, state.handles.size());
        return state.handles.back().get();
    }
    broken("usb_open of a device that is not on the bus");
}

int usb_close(usb_dev_handle* dev)
{
    checked(dev, "usb_close");
    // Like the real library, the handle is gone whatever the result.
    dev->open = false;
    dev->claimed = -1;
    const int result = simple_result(*state.devices[dev->device]);
    TRACE("close device %zu: %d\n", dev->device, result);
    return result;
}

int usb_set_configuration(usb_dev_handle* dev, int)
{
    checked(dev, "usb_set_configuration");
    // After a reset the error is returned without taking a byte from the outcome tape.
    return dev->reset ? -19 : simple_result(*state.devices[dev->device]);
}

int usb_claim_interface(usb_dev_handle* dev, int interface)
{
    checked(dev, "usb_claim_interface");
    if (dev->reset)
        return -19;
    // A failed claim leaves any earlier claim in place.
    const int result = simple_result(*state.devices[dev->device]);
    if (0 == result)
        dev->claimed = interface;
    return result;
}

int usb_release_interface(usb_dev_handle* dev, int interface)
{
    checked(dev, "usb_release_interface");
    // Releasing an interface that is not claimed is answered with an error and does not abort the
    // run.
    if (dev->claimed != interface)
        return -22;
    // The claim is dropped before the result is drawn, so it is gone even when the release reports
    // failure.
    dev->claimed = -1;
    return dev->reset ? -19 : simple_result(*state.devices[dev->device]);
}

int usb_reset(usb_dev_handle* dev)
{
    checked(dev, "usb_reset");
    // The handle is cut off even if the tape then makes the reset itself report an error.
    dev->reset = true;
    state.any_reset = true;
    TRACE("reset device %zu\n", dev->device);
    return simple_result(*state.devices[dev->device]);
}

int usb_control_msg(usb_dev_handle* dev, int requesttype, int request, int value, int index,
                    char* bytes, int size, int timeout)
{
    (void)value;
    (void)timeout;
    checked(dev, "usb_control_msg");
    // A null buffer is accepted only with length zero.
    if (size < 0 || (size > 0 && nullptr == bytes))
        broken("usb_control_msg with length %d and buffer %p", size, static_cast<void*>(bytes));
    // The low five bits of the request type name the recipient, so 0x21 and 0xA1 both address an
    // interface. With nothing claimed, claimed is -1 and even interface 0 is refused.
    if ((USB_RECIP_INTERFACE == (requesttype & 0x1F)) && (dev->claimed != index))
        broken("class request %d to interface %d, claimed %d", request, index, dev->claimed);
    if (dev->reset)
        return -19;

    DeviceRecord& record = *state.devices[dev->device];
    const bool in = 0 != (requesttype & USB_ENDPOINT_IN);
    // The engine promised size bytes: touch all of them, with bytes no reply carries, so that
    // a buffer shorter than its length is a finding and the unanswered part is never zero.
    if (in)
        memset(bytes, 0xA5, static_cast<size_t>(size));

    const uint8_t outcome = next_byte(record.script.outcomes, &record.outcome_at, 0);
    // Below 0xC0 the transfer is complete. From 0xC0 to 0xDF it is cut: with size 6, outcome 0xCA
    // gives 10 % 7 = 3 bytes. The modulo by size + 1 keeps the result within the buffer and allows
    // zero.
    int result = size;
    if (outcome >= 0xE0)
        result = errors[outcome & 7];
    else if (outcome >= 0xC0)
        result = (outcome & 0x1F) % (size + 1);
    // Only a download that went through in full changes the selected memory or address; a short or
    // failed one leaves the device as it was.
    if (!in && 1 == request && result == size)
        note_command(record, reinterpret_cast<const uint8_t*>(bytes), size);
    if (!in || result <= 0) {
        TRACE("device %zu: request %02x/%d length %d -> %d\n", dev->device, requesttype, request, size, result);
        return result;
    }

    // A six-byte status reply: status OK, a poll timeout of zero in three bytes, state 2 (dfuIDLE)
    // and string index 0.
    static const uint8_t idle_ok[6] = { 0x00, 0x00, 0x00, 0x00, 0x02, 0x00 };
    // Fills just the bytes that the result reports; the rest of the buffer keeps 0xA5.
    for (int i = 0; i < result; i++) {
        uint8_t byte;
        if (2 == request) {
            byte = next_byte(record.script.uploads, &record.upload_at, 0xFF);
        } else {
            // The cursor moves by the bytes sent, not by whole replies. After a four-byte reply
            // from a six-byte tape, the next one starts at the tape's fifth byte.
            byte = next_byte(record.script.statuses, &record.status_at,
                             (3 == request && i < 6) ? idle_ok[i] : 0x02);
        }
        bytes[i] = static_cast<char>(byte);
        if (2 == request) {
            state.uploaded.push_back(byte);
            // Reading an address again overwrites its entry here, while uploaded keeps both bytes.
            state.read_back[{ record.read_memory, record.unit, record.read_at + static_cast<uint32_t>(i) }] = byte;
        }
    }
    // Successive uploads continue from one read command: 0x40 bytes from 0x100 leave the next at
    // 0x140. A short reply advances only by what was handed out.
    if (2 == request)
        record.read_at += static_cast<uint32_t>(result);
    // For replies under six bytes the missing positions repeat byte 0, so the trace reads no
    // unanswered part of the buffer.
    TRACE("device %zu: request %02x/%d length %d -> %d, %02x %02x %02x %02x %02x %02x\n", dev->device,
          requesttype, request, size, result, static_cast<uint8_t>(bytes[0]),
          static_cast<uint8_t>(bytes[result > 1 ? 1 : 0]), static_cast<uint8_t>(bytes[result > 2 ? 2 : 0]),
          static_cast<uint8_t>(bytes[result > 3 ? 3 : 0]), static_cast<uint8_t>(bytes[result > 4 ? 4 : 0]),
          static_cast<uint8_t>(bytes[result > 5 ? 5 : 0]));
    return result;
}

}  // extern "C"
