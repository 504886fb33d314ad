// The libusb 0.1 API over the simulated bus. Every entry point takes the bus lock, so a host
// may call in from any thread.
#include "sim_global.h"
#include "sim_platform.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

using namespace dfusim;
using namespace dfusim::detail;

// Declared by <usb.h>; global variables keep their plain name.
// libusb-win32 has no such variable: its callers go through usb_get_busses().
#ifndef _WIN32
struct usb_bus* usb_busses = nullptr;
#endif

namespace {

using Lock = std::lock_guard<std::mutex>;

#ifndef _WIN32
// The check uses a plain greater-than, so 4096 bytes still pass and 4097 are refused.
constexpr int kUsbfsControlMax = 4096;
#endif

// Translates the result with driverResult and records a message when it is negative. A success
// leaves the previous message in place, so usb_strerror keeps reporting the last failure until
// configure() clears it. Returning the result lets callers fail in one statement.
int setError(Sim& s, int result, const char* what) {
    result = driverResult(result);
    if (result < 0) {
        char buf[160];
        std::snprintf(buf, sizeof buf, "%s: %s", what, std::strerror(-result));
        s.lastError = buf;
    }
    return result;
}

// Looks the pointer up in the set without dereferencing it, so a closed or foreign handle yields
// null. Handles from before a configure() are still in the set and pass here; reachable() is what
// rejects them.
Handle* liveHandle(Sim& s, usb_dev_handle* h) {
    Handle* handle = reinterpret_cast<Handle*>(h);
    if (handle == nullptr || s.handles.count(handle) == 0) return nullptr;
    return handle;
}

// The slot a handle still reaches, or null when its device has left or was replaced.
Slot* reachable(Sim& s, const Handle& h) {
    // The generation comes first: after a configure() the same index names a different device.
    if (h.generation != s.generation) return nullptr;
    if (h.index < 0 || static_cast<size_t>(h.index) >= s.slots.size()) return nullptr;
    Slot& slot = s.slots[static_cast<size_t>(h.index)];
    // A handle opened at enumeration 1 stays cut off when the device comes back with enumeration
    // 2, even though the slot is present again.
    if (!slot.present || slot.enumeration != h.enumeration) return nullptr;
    return &slot;
}

// Transfers are numbered from 1, because controlLocked increments the counter before using it. The
// first matching entry in the fault list wins.
bool faultAt(const Sim& s, uint32_t seq, FaultKind kind, Fault* found = nullptr) {
    for (const Fault& f : s.config.faults) {
        if (f.kind == kind && f.transfer == seq) {
            if (found) *found = f;
            return true;
        }
    }
    return false;
}

// For faults that apply to the whole session: the transfer number of the entry is ignored.
bool globalFault(const Sim& s, FaultKind kind) {
    for (const Fault& f : s.config.faults) {
        if (f.kind == kind) return true;
    }
    return false;
}

// Setting the token to -1 keeps a second drop from releasing it twice. Callers also come here with
// no lock held, so releaseClaimLock must accept -1. The claimed flag is left to the caller.
void dropClaimLock(Handle& h) {
    releaseClaimLock(h.claimLock);
    h.claimLock = -1;
}

// Claims interface 0 for `h`, as usb_claim_interface does and as the kernel does on its own
// for a request to an interface nobody claimed. Returns 0 or a negative errno.
int claimLocked(Sim& s, Handle& h) {
    // Claiming again through the same handle succeeds without taking a second lock. Callers have
    // checked reachable() first, which is what makes h.index valid for the slot lookup below.
    if (h.claimed) return 0;
    if (globalFault(s, FaultKind::RefuseClaim)) return -EBUSY;
    for (Handle* other : s.handles) {
        // Claims from an earlier configuration or an earlier appearance of the device do not
        // count, so a stale handle that was not closed cannot block a new one.
        if (other != &h && other->claimed && other->generation == h.generation && other->index == h.index &&
            other->enumeration == h.enumeration)
            return -EBUSY;
    }
    const Slot& slot = s.slots[static_cast<size_t>(h.index)];
    if (!slot.stateDir.empty()) {
        // Another process that preloads us may be using the same chip.
        int token = takeClaimLock(slot.stateDir);
        if (token == -EBUSY) return -EBUSY;
        // Failing to get a lock for another reason is not fatal: the claim goes ahead, exclusive
        // among the handles of this process, and claimLock stays -1.
        if (token < 0)
            std::fprintf(stderr, "dfusim: no claim lock in %s (%s): claims are not exclusive across processes\n",
                         slot.stateDir.c_str(), std::strerror(-token));
        else
            h.claimLock = token;
    }
    h.claimed = true;
    return 0;
}

// The first look at the bus starts the clock of the devices still on their way; those whose
// time has come are plugged in now.
void arriveLocked(Sim& s) {
    const auto now = std::chrono::steady_clock::now();
    if (!s.scanned) {
        s.scanned = true;
        s.firstScan = now;
    }
    // With arriveAfterMs at 500, the first scan starts the clock and finds nothing; a scan 600 ms
    // later plugs the devices in. This is real time, not the virtual clock.
    if (now - s.firstScan < std::chrono::milliseconds(s.config.arriveAfterMs)) return;
    for (Slot& slot : s.slots) {
        if (!slot.arriving) continue;
        // Cleared so that a device which leaves the bus later is not plugged in again by the next
        // scan.
        slot.arriving = false;
        slot.present = true;
    }
}

// The device leaves: the handles on it stop working.
void leave(Sim& s, int index, bool forGood) {
    Slot& slot = s.slots[static_cast<size_t>(index)];
    // The claims went with the device: its next appearance is free for any process.
    for (Handle* h : s.handles) {
        // Has to run before the enumeration is incremented below, or no handle would match. The
        // claimed flag stays set, which usb_release_interface relies on after a reset.
        if (h->generation == s.generation && h->index == index && h->enumeration == slot.enumeration) dropClaimLock(*h);
    }
    saveStateLocked(index);
    slot.present = false;
    // This is what invalidates the open handles and the listed node: both carry the old number, so
    // a returning device needs a new scan and a new usb_open.
    slot.enumeration++;
    if (forGood) slot.gone = true;
}

// Builds the usb_device entry for the current appearance of a device. The structures point into
// one another, so the node is allocated on the heap and must not be copied or moved afterwards.
DeviceNode* makeNode(Sim& s, int index) {
    Slot& slot = s.slots[static_cast<size_t>(index)];
    const Device& d = *slot.device;
    auto node = std::make_unique<DeviceNode>();
    node->index = index;
    node->enumeration = slot.enumeration;
    struct usb_device& dev = node->dev;
    dev.bus = s.bus.get();
    std::vector<uint8_t> dd = d.deviceDescriptor();
    std::memcpy(&dev.descriptor, dd.data(), sizeof dev.descriptor);  // little-endian host
    // The name is built from the number the device is about to get, so it must come before the
    // increment.
    std::snprintf(
        dev.filename, sizeof dev.filename, "%s",
        deviceName(static_cast<unsigned>(s.nextDevnum), dev.descriptor.idVendor, dev.descriptor.idProduct).c_str());
    dev.devnum = s.nextDevnum++;
    // Device addresses run from 2 to 127: after 127 the next device gets 2 again.
    if (s.nextDevnum == 0 || s.nextDevnum > 127) s.nextDevnum = 2;

    // The layout is fixed: bytes 0 to 8 are the configuration descriptor, 9 to 17 the single
    // interface descriptor, and the rest the DFU functional descriptor. The device must supply at
    // least 18 bytes.
    std::vector<uint8_t> cd = d.configDescriptor();
    usb_config_descriptor& c = node->config;
    c.bLength = cd[0];
    c.bDescriptorType = cd[1];
    // Low byte first: 0x1B followed by 0x00 gives 27.
    c.wTotalLength = static_cast<uint16_t>(cd[2] | (cd[3] << 8));
    c.bNumInterfaces = cd[4];
    c.bConfigurationValue = cd[5];
    c.iConfiguration = cd[6];
    c.bmAttributes = cd[7];
    c.MaxPower = cd[8];
    c.interface = &node->iface;
    usb_interface_descriptor& a = node->alt;
    a.bLength = cd[9];
    a.bDescriptorType = cd[10];
    a.bInterfaceNumber = cd[11];
    a.bAlternateSetting = cd[12];
    a.bNumEndpoints = cd[13];
    a.bInterfaceClass = cd[14];
    a.bInterfaceSubClass = cd[15];
    a.bInterfaceProtocol = cd[16];
    a.iInterface = cd[17];
    a.endpoint = nullptr;
    // The bytes are copied into the node because cd ends with this function, while the extra
    // pointer must stay valid as long as the node.
    node->dfuFunctional.assign(cd.begin() + 18, cd.end());
    a.extra = node->dfuFunctional.data();
    a.extralen = static_cast<int>(node->dfuFunctional.size());
    node->iface.altsetting = &node->alt;
    node->iface.num_altsetting = 1;
    dev.config = &node->config;
    // Nodes are kept until the next configure(), even once unlisted, so a usb_device pointer the
    // host still holds does not dangle when its device leaves.
    s.nodes.push_back(std::move(node));
    return s.nodes.back().get();
}

// Rebuilds the linked list the host walks from the order in s.listed. Nodes that dropped out are
// not touched and keep their old links.
void relink(Sim& s) {
    struct usb_device* prev = nullptr;
    for (DeviceNode* n : s.listed) {
        n->dev.prev = prev;
        n->dev.next = nullptr;
        if (prev) prev->next = &n->dev;
        prev = &n->dev;
    }
    if (s.bus) s.bus->devices = s.listed.empty() ? nullptr : &s.listed.front()->dev;
}

// Two frames of overhead plus one per started 64-byte packet. For 64 bytes that makes 3 frames,
// for 65 bytes 4, and for an empty or failed transfer 2.
uint64_t transferMicros(int bytes) {
    uint64_t packets = bytes > 0 ? (static_cast<uint64_t>(bytes) + 63) / 64 : 0;
    return (2 + packets) * Timing::frame;
}

// Carries out one control transfer: log entry, refusals by the host side, scripted faults, then
// the device itself. The order decides what the device gets to see, since a request refused early
// does not reach it. The caller holds the mutex and passes a live handle.
int controlLocked(Sim& s, Handle& h, int requesttype, int request, int value, int index, char* bytes, int size,
                  int timeout) {
    LogEntry entry{};
    // Numbered before any check, so refused requests count too when a fault script names a
    // transfer.
    entry.sequence = ++s.sequence;
    entry.bmRequestType = static_cast<uint8_t>(requesttype);
    entry.bRequest = static_cast<uint8_t>(request);
    entry.wValue = static_cast<uint16_t>(value);
    entry.wIndex = static_cast<uint16_t>(index);
    entry.wLength = static_cast<uint16_t>(size < 0 ? 0 : size);
    const bool in = (requesttype & 0x80) != 0;
    uint8_t* data = reinterpret_cast<uint8_t*>(bytes);

    // Every exit from here on goes through this lambda, which gives each numbered transfer exactly
    // one log entry. Outgoing data is logged at the full size the host offered, even when a fault
    // cuts it short; incoming data only as far as it was returned.
    auto finish = [&](int result) {
        result = driverResult(result);
        entry.result = result;
        if (!in && size > 0 && data != nullptr) entry.data.assign(data, data + size);
        if (in && result > 0) entry.data.assign(data, data + result);
        appendLogLocked(entry);
        return setError(s, result, "usb_control_msg");
    };

    if (size < 0 || (size > 0 && bytes == nullptr)) return finish(-EINVAL);
    if (h.readOnly) return finish(-EPERM);  // the kernel refuses it; the device never sees it

    Slot* slot = reachable(s, h);
    // Scripted unplugging comes before the request is looked at, and is for good. The slot pointer
    // is cleared so that the host gets -ENODEV.
    if (slot && faultAt(s, entry.sequence, FaultKind::LeaveBus)) {
        leave(s, h.index, true);
        slot = nullptr;
    }
    if (slot == nullptr) return finish(-ENODEV);
    // The low five bits name the recipient, and 1 is an interface: 0x21 and 0xA1 both need the
    // claim, while 0x80, addressed to the device, does not.
    if ((requesttype & 0x1F) == 0x01 && !h.claimed) {
        // Like the kernel: a request to an interface this handle has not claimed claims it, unless
        // someone else holds it.
        if ((index & 0xFF) != 0) return finish(-ENOENT);
        int claimed = claimLocked(s, h);
        if (claimed != 0) return finish(claimed);
    }
#ifndef _WIN32
    // usbfs refuses a data stage over one page before anything goes on the wire.
    if (size > kUsbfsControlMax) return finish(-EINVAL);
#endif

    Device& device = *slot->device;
    Fault fault;
    // The request ends here without reaching the device, so its DFU state stays as it was.
    if (faultAt(s, entry.sequence, FaultKind::Error, &fault)) {
        // A time-out in the C library's numbering, or in Linux's (110), as the fault script has it.
        if (fault.value == -ETIMEDOUT || fault.value == -110)
            s.clockMicros += static_cast<uint64_t>(std::max(timeout, 0)) * 1000;
        return finish(fault.value < 0 ? fault.value : -EIO);
    }
    // Unlike the error and stall faults, this one does not end the transfer: the request is still
    // carried out with the forced status in place.
    if (faultAt(s, entry.sequence, FaultKind::StatusNotOk, &fault)) {
        device.forceStatus(static_cast<uint8_t>(fault.value != 0 ? fault.value : errUNKNOWN));
    }
    // The device is told of the stall but does not get the request. The clock still advances by
    // the two frames of an empty transfer.
    if (faultAt(s, entry.sequence, FaultKind::Stall)) {
        device.stalled();
        s.clockMicros += transferMicros(0);
        return finish(-EPIPE);
    }

    // -1 means no short transfer was scripted. A fault value of 0 or less stands for one byte.
    int shortTo = -1;
    if (faultAt(s, entry.sequence, FaultKind::ShortReply, &fault)) shortTo = fault.value > 0 ? fault.value : 1;

    TransferEffects effects;
    effects.corruptFirstByte = faultAt(s, entry.sequence, FaultKind::CorruptFlash);
    int result;
    if (!in && shortTo >= 0 && shortTo < size) {
        // Only part of the data stage reached the device.
        result = device.control(entry.bmRequestType, entry.bRequest, entry.wValue, entry.wIndex, data, shortTo,
                                s.clockMicros, effects);
    } else {
        result = device.control(entry.bmRequestType, entry.bRequest, entry.wValue, entry.wIndex, data, size,
                                s.clockMicros, effects);
    }
    // For reads the device has handled the whole request and the host sees just the beginning. If
    // 100 bytes come back and the fault says 40, the host gets 40 as the result.
    if (in && shortTo >= 0 && result > shortTo) result = shortTo;
    if (!in && shortTo >= 0 && shortTo < size) result = shortTo;  // whatever the device made of it
    // The result is already shortened here, so the clock is charged for the bytes that counted,
    // plus the time the device was busy.
    s.clockMicros += transferMicros(result > 0 ? result : 0) + effects.busyMicros;
    if (effects.leftBus) {
        // The chip jumped away (start or reset command): like an unplugged device, its handle
        // now fails with -ENODEV, as libusb reports it for a device that has gone.
        int idx = h.index;
        // Read before leave(), which takes the device off the bus for good unless it now runs the
        // application. In that case it is present again at once, but under a new enumeration, so
        // this handle is dead either way. The current transfer still returns its own result.
        bool asApp = device.appMode();
        leave(s, idx, !asApp);
        if (asApp) s.slots[static_cast<size_t>(idx)].present = true;  // comes back as the application
    }
    return finish(result);
}

}  // namespace

extern "C" {

void usb_init(void) {
    Sim& s = sim();
    Lock lock(s.mutex);
    ensureConfiguredLocked();
}

// The level is stored and changes nothing in this API's behaviour.
void usb_set_debug(int level) {
    Sim& s = sim();
    Lock lock(s.mutex);
    s.debugLevel = level;
}

// Returns 1 on the first call after a configure() and 0 afterwards, as the single bus is new just
// once. Later calls still matter, because they let waiting devices arrive.
int usb_find_busses(void) {
    Sim& s = sim();
    Lock lock(s.mutex);
    ensureConfiguredLocked();
    arriveLocked(s);
    if (s.bussesFound) return 0;
    s.bussesFound = true;
#ifndef _WIN32
    usb_busses = s.bus.get();
#endif
    return 1;
}

// Brings the device list up to date and returns the number of changes. A device that re-enumerated
// counts twice: once for its new node and once for the old one that vanished.
int usb_find_devices(void) {
    Sim& s = sim();
    Lock lock(s.mutex);
    ensureConfiguredLocked();
    // The host has to call usb_find_busses first; until then there is no bus to search.
    if (!s.bussesFound) return 0;
    arriveLocked(s);
    int changes = 0;
    std::vector<DeviceNode*> now;
    // libusb 0.1 reads each node's descriptors from the node itself: one the user cannot read
    // is skipped without a word.
    const bool hidden = globalFault(s, FaultKind::HideDevice);
    for (size_t i = 0; i < s.slots.size(); ++i) {
        const Slot& slot = s.slots[i];
        if (!slot.present || hidden) continue;
        DeviceNode* existing = nullptr;
        for (DeviceNode* n : s.listed) {
            // Matching on the enumeration as well lets an unchanged device keep its usb_device
            // pointer from scan to scan, while a returned one gets a fresh node.
            if (n->index == static_cast<int>(i) && n->enumeration == slot.enumeration) existing = n;
        }
        if (!existing) {
            existing = makeNode(s, static_cast<int>(i));
            ++changes;
        }
        now.push_back(existing);
    }
    for (DeviceNode* n : s.listed) {
        if (std::find(now.begin(), now.end(), n) == now.end()) ++changes;
    }
    s.listed = now;
    relink(s);
    return changes;
}

struct usb_bus* usb_get_busses(void) {
    Sim& s = sim();
    Lock lock(s.mutex);
    ensureConfiguredLocked();
    return s.bussesFound ? s.bus.get() : nullptr;
}

usb_dev_handle* usb_open(struct usb_device* dev) {
    Sim& s = sim();
    Lock lock(s.mutex);
    ensureConfiguredLocked();
    DeviceNode* node = nullptr;
    // Compares addresses without reading through dev, so a pointer that belongs to no current node
    // is refused with -EINVAL.
    for (auto& n : s.nodes) {
        if (&n->dev == dev) node = n.get();
    }
    if (node == nullptr) {
        setError(s, -EINVAL, "usb_open");
        return nullptr;
    }
    const Slot& slot = s.slots[static_cast<size_t>(node->index)];
    // The node may outlive the appearance it describes: a host that opens from an old list gets
    // -ENODEV and has to scan again.
    if (!slot.present || slot.enumeration != node->enumeration) {
        setError(s, -ENODEV, "usb_open");
        return nullptr;
    }
    if (globalFault(s, FaultKind::RefuseOpen)) {
        setError(s, -EACCES, "usb_open");
        return nullptr;
    }
    auto* h = new Handle;
    // libusb 0.1 on Linux falls back to opening the node read-only; only requests fail then.
    h->readOnly = globalFault(s, FaultKind::DenyAccess);
    // Generation, index and enumeration tie the handle to this one appearance of the device;
    // reachable() compares all three later.
    h->generation = s.generation;
    h->index = node->index;
    h->enumeration = node->enumeration;
    h->dev = dev;
    s.handles.insert(h);
    return reinterpret_cast<usb_dev_handle*>(h);
}

// Works for handles whose device has left or whose bus was replaced, since the Handle object has
// to be freed in those cases too.
int usb_close(usb_dev_handle* dev) {
    Sim& s = sim();
    Lock lock(s.mutex);
    Handle* h = liveHandle(s, dev);
    if (h == nullptr) return setError(s, -EINVAL, "usb_close");
    // After a configure() the index may belong to a new device, so a stale handle saves nothing.
    if (h->generation == s.generation && static_cast<size_t>(h->index) < s.slots.size()) saveStateLocked(h->index);
    dropClaimLock(*h);  // closing gives the claim up, as with the kernel
    s.handles.erase(h);
    delete h;
    return 0;
}

// Accepts configuration 1, the single one offered, and changes nothing. No claim is needed or
// taken.
int usb_set_configuration(usb_dev_handle* dev, int configuration) {
    Sim& s = sim();
    Lock lock(s.mutex);
    Handle* h = liveHandle(s, dev);
    if (h == nullptr) return setError(s, -EINVAL, "usb_set_configuration");
    if (h->readOnly) {
        char what[48];
        std::snprintf(what, sizeof what, "could not set config %d", configuration);
        return setError(s, -EPERM, what);
    }
    if (reachable(s, *h) == nullptr) return setError(s, -ENODEV, "usb_set_configuration");
    if (configuration != 1) return setError(s, -EINVAL, "usb_set_configuration");
    return 0;
}

int usb_claim_interface(usb_dev_handle* dev, int interface) {
    Sim& s = sim();
    Lock lock(s.mutex);
    Handle* h = liveHandle(s, dev);
    if (h == nullptr) return setError(s, -EINVAL, "usb_claim_interface");
    if (h->readOnly) return setError(s, -EPERM, "could not claim interface 0");
    if (reachable(s, *h) == nullptr) return setError(s, -ENODEV, "usb_claim_interface");
    if (interface != 0) return setError(s, -ENOENT, "usb_claim_interface");
    return setError(s, claimLocked(s, *h), "usb_claim_interface");
}

// Gives the claim back. After a reset that made the device enumerate afresh the handle is
// unreachable, but its claimed flag is still set and orderlyDeparture lets the first release
// succeed; a second one gets -EINVAL.
int usb_release_interface(usb_dev_handle* dev, int interface) {
    Sim& s = sim();
    Lock lock(s.mutex);
    Handle* h = liveHandle(s, dev);
    if (h == nullptr) return setError(s, -EINVAL, "usb_release_interface");
    if (h->readOnly) return setError(s, -EPERM, "could not release intf 0");
    bool there = reachable(s, *h) != nullptr;
    if (!there && !h->orderlyDeparture) return setError(s, -ENODEV, "usb_release_interface");
    if (interface != 0 || !h->claimed) return setError(s, -EINVAL, "usb_release_interface");
    h->claimed = false;
    dropClaimLock(*h);
    if (h->generation == s.generation) saveStateLocked(h->index);
    return 0;
}

int usb_set_altinterface(usb_dev_handle* dev, int alternate) {
    Sim& s = sim();
    Lock lock(s.mutex);
    Handle* h = liveHandle(s, dev);
    if (h == nullptr) return setError(s, -EINVAL, "usb_set_altinterface");
    if (h->readOnly) return setError(s, -EPERM, "usb_set_altinterface");
    if (reachable(s, *h) == nullptr) return setError(s, -ENODEV, "usb_set_altinterface");
    if (alternate != 0) return setError(s, -EINVAL, "usb_set_altinterface");
    // Selecting the setting claims the interface if this handle has not done so, and the claim
    // stays with the handle afterwards.
    if (int claimed = claimLocked(s, *h)) return setError(s, claimed, "usb_set_altinterface");
    return 0;
}

int usb_resetep(usb_dev_handle* dev, unsigned int ep) {
    Sim& s = sim();
    Lock lock(s.mutex);
    Handle* h = liveHandle(s, dev);
    if (h == nullptr) return setError(s, -EINVAL, "usb_resetep");
    if (h->readOnly) return setError(s, -EPERM, "usb_resetep");
    if (reachable(s, *h) == nullptr) return setError(s, -ENODEV, "usb_resetep");
    // The mask removes the direction bit, so 0x00 and 0x80 both pass and 0x81 is refused.
    if ((ep & 0x7F) != 0) return setError(s, -EINVAL, "usb_resetep");  // only the control pipe exists
    return 0;
}

int usb_clear_halt(usb_dev_handle* dev, unsigned int ep) {
    Sim& s = sim();
    Lock lock(s.mutex);
    Handle* h = liveHandle(s, dev);
    if (h == nullptr) return setError(s, -EINVAL, "usb_clear_halt");
    if (h->readOnly) return setError(s, -EPERM, "usb_clear_halt");
    if (reachable(s, *h) == nullptr) return setError(s, -ENODEV, "usb_clear_halt");
    if ((ep & 0x7F) != 0) return setError(s, -EINVAL, "usb_clear_halt");
    return 0;
}

// Resets the device and then compares its descriptors from before and after. Unchanged ones can
// mean a reset in place; otherwise the device leaves and, if configured to return in time, comes
// back under a new enumeration.
int usb_reset(usb_dev_handle* dev) {
    Sim& s = sim();
    Lock lock(s.mutex);
    Handle* h = liveHandle(s, dev);
    if (h == nullptr) return setError(s, -EINVAL, "usb_reset");
    if (h->readOnly) return setError(s, -EPERM, "usb_reset");
    Slot* slot = reachable(s, *h);
    if (slot == nullptr) return setError(s, -ENODEV, "usb_reset");
    Device& device = *slot->device;
    std::vector<uint8_t> before = device.deviceDescriptor();
    std::vector<uint8_t> config = device.configDescriptor();
    // Device and configuration descriptors are joined into one byte string, so a change in either
    // makes the comparison below fail.
    before.insert(before.end(), config.begin(), config.end());
    device.busReset(s.clockMicros);
    std::vector<uint8_t> after = device.deviceDescriptor();
    config = device.configDescriptor();
    after.insert(after.end(), config.begin(), config.end());
#ifndef _WIN32
    if (s.config.resetReturnsInTime && before == after) {
        // Linux resets such a device in place: it keeps its number and every open handle, but
        // usbfs has no reset hooks, so the kernel unbinds it and all claims are gone. The next
        // request to the interface claims it again; releasing the old claim answers -EINVAL.
        for (Handle* other : s.handles) {
            if (other->generation != s.generation || other->index != h->index) continue;
            other->claimed = false;
            dropClaimLock(*other);
        }
        saveStateLocked(h->index);
        return 0;
    }
#endif
    // Other descriptors after the reset: the kernel enumerates it afresh, under a new number.
    for (Handle* other : s.handles) {
        // Set before leave() makes the handles unreachable, so that releasing their interface is
        // still answered with success.
        if (other->generation == s.generation && other->index == h->index) other->orderlyDeparture = true;
    }
    // The device drops off and enumerates again; the handle used for the reset is done with.
    bool back = s.config.resetReturnsInTime;
    leave(s, h->index, !back);
    // Overrides the absence that leave() has just set. Without a return in time the device stays
    // off the bus and is marked gone.
    slot->present = back;
    return 0;
}

int usb_control_msg(usb_dev_handle* dev, int requesttype, int request, int value, int index, char* bytes, int size,
                    int timeout) {
    Sim& s = sim();
    Lock lock(s.mutex);
    Handle* h = liveHandle(s, dev);
    // A dead handle is turned away before controlLocked, so this call gets no sequence number and
    // no log entry.
    if (h == nullptr) return setError(s, -EINVAL, "usb_control_msg");
    return controlLocked(s, *h, requesttype, request, value, index, bytes, size, timeout);
}

int usb_get_descriptor(usb_dev_handle* udev, unsigned char type, unsigned char index, void* buf, int size) {
    Sim& s = sim();
    Lock lock(s.mutex);
    Handle* h = liveHandle(s, udev);
    if (h == nullptr) return setError(s, -EINVAL, "usb_get_descriptor");
    // A standard GET_DESCRIPTOR request with the type in the high byte: type 2, index 0 becomes
    // 0x0200. It takes the same path as usb_control_msg, so it is logged, timed and open to
    // scripted faults.
    return controlLocked(s, *h, 0x80, 0x06, (type << 8) | index, 0, static_cast<char*>(buf), size, 1000);
}

int usb_get_descriptor_by_endpoint(usb_dev_handle* udev, int ep, unsigned char type, unsigned char index, void* buf,
                                   int size) {
    Sim& s = sim();
    Lock lock(s.mutex);
    Handle* h = liveHandle(s, udev);
    if (h == nullptr) return setError(s, -EINVAL, "usb_get_descriptor_by_endpoint");
    if ((ep & 0x7F) != 0) return setError(s, -EINVAL, "usb_get_descriptor_by_endpoint");
    return controlLocked(s, *h, 0x80, 0x06, (type << 8) | index, 0, static_cast<char*>(buf), size, 1000);
}

int usb_get_string(usb_dev_handle* dev, int index, int langid, char* buf, size_t buflen) {
    Sim& s = sim();
    Lock lock(s.mutex);
    Handle* h = liveHandle(s, dev);
    if (h == nullptr || buf == nullptr) return setError(s, -EINVAL, "usb_get_string");
    // A string descriptor states its length in one byte, so more than 255 bytes cannot come back.
    int size = static_cast<int>(std::min<size_t>(buflen, 255));
    return controlLocked(s, *h, 0x80, 0x06, (0x03 << 8) | (index & 0xFF), langid, buf, size, 1000);
}

// Makes two transfers, one for the language list and one for the string in its first language, so
// it uses up two sequence numbers. The result is the number of characters without the terminating
// zero.
int usb_get_string_simple(usb_dev_handle* dev, int index, char* buf, size_t buflen) {
    Sim& s = sim();
    Lock lock(s.mutex);
    Handle* h = liveHandle(s, dev);
    if (h == nullptr || buf == nullptr || buflen == 0) return setError(s, -EINVAL, "usb_get_string_simple");
    char raw[255];
    int langs = controlLocked(s, *h, 0x80, 0x06, 0x0300, 0, raw, sizeof raw, 1000);
    if (langs < 0) return langs;
    // Two header bytes and one language id are the least that is usable.
    if (langs < 4) return setError(s, -EIO, "usb_get_string_simple");
    // The bytes 0x09 and 0x04 give 0x0409. The casts keep a signed char from spreading its sign
    // bit over the result.
    int langid = static_cast<uint8_t>(raw[2]) | (static_cast<uint8_t>(raw[3]) << 8);
    int n = controlLocked(s, *h, 0x80, 0x06, (0x03 << 8) | (index & 0xFF), langid, raw, sizeof raw, 1000);
    if (n < 0) return n;
    // Refuses a reply that is not a string descriptor or that claims more bytes than arrived, so
    // the loop below stays within what was received.
    if (n < 2 || raw[1] != 0x03 || static_cast<uint8_t>(raw[0]) > n) return setError(s, -EIO, "usb_get_string_simple");
    size_t out = 0;
    // Takes one UTF-16 unit per step and keeps room for the terminator. A descriptor of length 6
    // holds two characters; with a buflen of 2 just the first is copied.
    for (int i = 2; i + 1 < static_cast<uint8_t>(raw[0]) && out + 1 < buflen; i += 2) {
        out++;
        // A unit with a non-zero high byte does not fit in one char and becomes a question mark.
        buf[out - 1] = raw[i + 1] ? '?' : raw[i];
    }
    buf[out] = '\0';
    return static_cast<int>(out);
}

int usb_bulk_write(usb_dev_handle* dev, int, const char*, int, int) {
    Sim& s = sim();
    Lock lock(s.mutex);
    Handle* h = liveHandle(s, dev);
    // A device that has left is reported as such first; a null handle and a reachable device both
    // end in -EINVAL below.
    if (h != nullptr && reachable(s, *h) == nullptr) return setError(s, -ENODEV, "usb_bulk_write");
    return setError(s, -EINVAL, "usb_bulk_write");  // the bootloader has no bulk endpoints
}

int usb_bulk_read(usb_dev_handle* dev, int, char*, int, int) {
    Sim& s = sim();
    Lock lock(s.mutex);
    Handle* h = liveHandle(s, dev);
    if (h != nullptr && reachable(s, *h) == nullptr) return setError(s, -ENODEV, "usb_bulk_read");
    return setError(s, -EINVAL, "usb_bulk_read");
}

int usb_interrupt_write(usb_dev_handle* dev, int, const char*, int, int) {
    Sim& s = sim();
    Lock lock(s.mutex);
    Handle* h = liveHandle(s, dev);
    if (h != nullptr && reachable(s, *h) == nullptr) return setError(s, -ENODEV, "usb_interrupt_write");
    return setError(s, -EINVAL, "usb_interrupt_write");
}

int usb_interrupt_read(usb_dev_handle* dev, int, char*, int, int) {
    Sim& s = sim();
    Lock lock(s.mutex);
    Handle* h = liveHandle(s, dev);
    if (h != nullptr && reachable(s, *h) == nullptr) return setError(s, -ENODEV, "usb_interrupt_read");
    return setError(s, -EINVAL, "usb_interrupt_read");
}

int usb_get_driver_np(usb_dev_handle* dev, int interface, char*, unsigned int) {
    Sim& s = sim();
    Lock lock(s.mutex);
    Handle* h = liveHandle(s, dev);
    if (h == nullptr) return setError(s, -EINVAL, "usb_get_driver_np");
    if (h->readOnly) return setError(s, -EPERM, "usb_get_driver_np");  // usbfs wants write access for every request
    if (reachable(s, *h) == nullptr) return setError(s, -ENODEV, "usb_get_driver_np");
    // Interface 0 is the single interface, and asking about another one is a different error from
    // finding no driver on it.
    if (interface != 0) return setError(s, -EINVAL, "usb_get_driver_np");
    return setError(s, -ENODATA, "usb_get_driver_np");  // no kernel driver is bound
}

int usb_detach_kernel_driver_np(usb_dev_handle* dev, int interface) {
    Sim& s = sim();
    Lock lock(s.mutex);
    Handle* h = liveHandle(s, dev);
    if (h == nullptr) return setError(s, -EINVAL, "usb_detach_kernel_driver_np");
    if (h->readOnly)
        return setError(s, -EPERM, "usb_detach_kernel_driver_np");  // usbfs wants write access for every request
    if (reachable(s, *h) == nullptr) return setError(s, -ENODEV, "usb_detach_kernel_driver_np");
    if (interface != 0) return setError(s, -EINVAL, "usb_detach_kernel_driver_np");
    return setError(s, -ENODATA, "usb_detach_kernel_driver_np");
}

struct usb_device* usb_device(usb_dev_handle* dev) {
    Sim& s = sim();
    Lock lock(s.mutex);
    Handle* h = liveHandle(s, dev);
    // The device may have left the bus and its node is still valid. After a configure() the nodes
    // are freed, so the stored pointer must not be handed out.
    if (h == nullptr || h->generation != s.generation) return nullptr;
    return h->dev;
}

char* usb_strerror(void) {
    Sim& s = sim();
    Lock lock(s.mutex);
    // Static, because the host gets the pointer after the lock is released. The next call
    // overwrites the text.
    static char text[200];
    std::snprintf(text, sizeof text, "%s", s.lastError.empty() ? "no error" : s.lastError.c_str());
    return text;
}

#ifdef _WIN32
// libusb-win32's own call: the simulated DLL and driver claim the release the updater accepts.
const struct usb_version* usb_get_version(void) {
    static const struct usb_version version = {{1, 2, 3, 0}, {1, 2, 3, 0}};
    return &version;
}
#endif

}  // extern "C"
