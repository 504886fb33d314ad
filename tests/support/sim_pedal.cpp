/*
 * Finds the simulated devices with the ordinary libusb calls and steers the simulator itself
 * through dfusim. A device pointer from a scan goes into Claim::take, and letGo is the common way
 * out for a claim, whether the Claim still holds the handle or a caller has detached it.
 * Configuration and log belong to the simulator, not to these objects: a StateDir that goes away
 * replaces whatever configuration a test had set.
 */
#include "sim_pedal.h"

#include <algorithm>
#include <fstream>
#include <iterator>

#include "portable.h"

namespace simpedal {

dfusim::Config configFor(const std::string& target)
{
    dfusim::Config config;
    config.target = target;
    return config;
}

std::vector<struct usb_device*> scanBus()
{
    // The order matters: buses must be found before the devices on them can be.
    usb_init();
    usb_find_busses();
    usb_find_devices();
    std::vector<struct usb_device*> found;
    for (struct usb_bus* bus = usb_get_busses(); nullptr != bus; bus = bus->next) {
        for (struct usb_device* dev = bus->devices; nullptr != dev; dev = dev->next) {
            found.push_back(dev);
        }
    }
    return found;
}

std::vector<struct usb_device*> devicesWith(const uint16_t vendor, const uint16_t product)
{
    std::vector<struct usb_device*> found = scanBus();
    found.erase(std::remove_if(found.begin(), found.end(),
                               [&](const struct usb_device* dev) {
                                   return vendor != dev->descriptor.idVendor ||
                                          product != dev->descriptor.idProduct;
                               }),
                found.end());
    return found;
}

Claim::~Claim()
{
    close();
}

bool Claim::take(struct usb_device* device, const int interface)
{
    // An earlier claim is given up first, so a failed take leaves this object empty.
    close();
    usb_dev_handle* handle = usb_open(device);
    if (nullptr == handle) {
        return false;
    }
    // The handle stays local until both calls succeed; otherwise close() would release an
    // interface that was never claimed.
    if (0 != usb_set_configuration(handle, 1) || 0 != usb_claim_interface(handle, interface)) {
        usb_close(handle);
        return false;
    }
    handle_ = handle;
    interface_ = interface;
    return true;
}

usb_dev_handle* Claim::detach()
{
    usb_dev_handle* handle = handle_;
    // With the handle null, the destructor has nothing to release; interface_ keeps its value for
    // the later letGo.
    handle_ = nullptr;
    return handle;
}

void Claim::close()
{
    letGo(handle_, interface_);
    handle_ = nullptr;
}

void letGo(usb_dev_handle* handle, const int interface)
{
    if (nullptr != handle) {
        usb_release_interface(handle, interface);
        usb_close(handle);
    }
}

StateDir::StateDir(const char* prefix) : path_(portable::makeTempDir(prefix))
{
}

StateDir::~StateDir()
{
    remove();
}

bool StateDir::remove()
{
    if (!ok()) {
        return true;
    }
    // The chip is saved on its way out: it must not write into a folder being
    // removed.
    dfusim::Config away;
    away.log = false;
    dfusim::configure(away);
    const bool removed = portable::removeTree(path_);
    // Cleared even when the removal failed: ok() turns false, and the destructor does not try
    // again.
    path_.clear();
    return removed;
}

std::vector<uint8_t> StateDir::read(const std::string& name) const
{
    // Read and closed at once: Windows cannot remove a file that is still open.
    std::ifstream in(file(name), std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
}

dfusim::Config StateDir::keep(dfusim::Config config) const
{
    config.stateDir = path_;
    return config;
}

uint32_t firstTransfer(const std::function<bool(const dfusim::LogEntry&)>& match)
{
    for (const dfusim::LogEntry& e : dfusim::transferLog()) {
        if (match(e)) {
            return e.sequence;
        }
    }
    return 0;
}

std::vector<uint8_t> requests()
{
    std::vector<uint8_t> out;
    for (const dfusim::LogEntry& e : dfusim::transferLog()) {
        out.push_back(e.bRequest);
    }
    return out;
}

int countRequests(const uint8_t bRequest)
{
    const std::vector<uint8_t> all = requests();
    return static_cast<int>(std::count(all.begin(), all.end(), bRequest));
}

bool isDownloadStarting(const dfusim::LogEntry& e, const std::vector<uint8_t>& prefix)
{
    // 0x21 with request 1 is DFU_DNLOAD to an interface. The size test comes first so that
    // std::equal cannot read past the data; an empty prefix matches every download.
    return 0x21 == e.bmRequestType && 1 == e.bRequest && e.data.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), e.data.begin());
}

bool isProgrammingMessage(const dfusim::LogEntry& e)
{
    // The length test also guards data[0]: 33 bytes starting 01 match, 32 do not.
    return 0x21 == e.bmRequestType && 1 == e.bRequest && e.data.size() > 32 && 0x01 == e.data[0];
}

}  // namespace simpedal
