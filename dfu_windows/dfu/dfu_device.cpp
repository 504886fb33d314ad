// Finding the bootloader on the bus and bringing it to dfuIDLE with status OK.
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <thread>

#include "../engine_common.h"
#include "dfu.h"
#include "dfu_bus.h"

// Bus scans for the whole discovery (only a reset asks for another), and recovery passes per
// device. Giving up on one device must not refill the scans: a device that resets every time
// it enumerates would otherwise keep discovery going for ever.
#define DFU_SCAN_BUDGET 4
#define DFU_PASS_BUDGET 4
// A device we reset re-enumerates in its own time: on a real bus it is missing for a while
// (about a second in a busy virtual machine) before it shows up again, so look a little longer.
#define DFU_REAPPEAR_MILLISECONDS 3000
#define DFU_REAPPEAR_POLL_MILLISECONDS 100

#define DFU_DETACH_TIMEOUT 1000

#define USB_CLASS_APP_SPECIFIC 0xFE
#define DFU_SUBCLASS 0x01

int dfu_find_interface(const struct usb_device* device, const int require_dfu_class)
{
    if ((nullptr == device) || (nullptr == device->config))
        return DFU_NO_INTERFACE;

    for (int c = 0; c < device->descriptor.bNumConfigurations; c++) {
        const struct usb_config_descriptor* config = &device->config[c];
        if ((nullptr == config->interface) || (0 == config->bNumInterfaces))
            continue;

        // Only the first interface of each configuration carries the bootloader.
        const struct usb_interface* interface = &config->interface[0];
        if (nullptr == interface->altsetting)
            continue;

        for (int a = 0; a < interface->num_altsetting; a++) {
            const struct usb_interface_descriptor* setting = &interface->altsetting[a];
            if ((1 == require_dfu_class) && ((USB_CLASS_APP_SPECIFIC != setting->bInterfaceClass) ||
                                             (DFU_SUBCLASS != setting->bInterfaceSubClass)))
                continue;

            DFU_DEBUG("Found DFU Inteface: %d\n", setting->bInterfaceNumber);
            return setting->bInterfaceNumber;
        }
    }

    return DFU_NO_INTERFACE;
}

int dfu_make_idle(dfu_device* device, const int abort_first)
{
    int passes = DFU_PASS_BUDGET;

    // Some bootloaders come up mid-transfer; an abort puts them back in dfuIDLE.
    if (1 == abort_first)
        dfu_abort(device);

    while (0 < passes) {
        passes--;

        dfu_status status;
        if (0 != dfu_get_status(device, &status)) {
            dfu_clear_status(device);
            continue;
        }

        DFU_DEBUG("State: %s (%d)\n", dfu_state_name(status.bState), status.bState);

        switch (status.bState) {
            case STATE_APP_IDLE:
                dfu_detach(device, DFU_DETACH_TIMEOUT);
                break;

            case STATE_APP_DETACH:
            case STATE_DFU_MANIFEST_WAIT_RESET:
                DFU_DEBUG("Resetting the device\n");
                usb_reset(device->handle);
                return DFU_IDLE_RESET;

            case STATE_DFU_IDLE:
                if (DFU_STATUS_OK == status.bStatus)
                    return DFU_IDLE_READY;
                dfu_clear_status(device);
                break;

            case STATE_DFU_DOWNLOAD_SYNC:
            case STATE_DFU_DOWNLOAD_BUSY:
            case STATE_DFU_DOWNLOAD_IDLE:
            case STATE_DFU_MANIFEST_SYNC:
            case STATE_DFU_MANIFEST:
            case STATE_DFU_UPLOAD_IDLE:
                dfu_abort(device);
                break;

            case STATE_DFU_ERROR:
                dfu_clear_status(device);
                break;

            default:
                break;
        }
    }

    DFU_DEBUG("Not able to transition the device into the dfuIDLE state.\n");
    return DFU_IDLE_GAVE_UP;
}

struct usb_device* dfu_device_init(const uint32_t vendor, const uint32_t product,
                                   dfu_device* device, const int abort_first,
                                   const int require_dfu_class)
{
    DFU_TRACE("%s( %u, %u, %p, %s, %s )\n", __func__, vendor, product, static_cast<void*>(device),
              ((1 == abort_first) ? "true" : "false"),
              ((1 == require_dfu_class) ? "true" : "false"));

    if (nullptr == device)
        return nullptr;

    int scans = DFU_SCAN_BUDGET;
    bool rescan = true;
    bool was_reset = false;
    int waited_ms = 0;

    while (rescan && (0 < scans)) {
        // A scan that finds no usable device is not repeated; only a reset asks for another.
        rescan = false;
        int matching = 0;

        usb_find_busses();
        usb_find_devices();

        for (struct usb_bus* bus = usb_get_busses(); (nullptr != bus) && !rescan; bus = bus->next) {
            for (struct usb_device* dev = bus->devices; nullptr != dev; dev = dev->next) {
                if ((vendor != dev->descriptor.idVendor) ||
                    (product != dev->descriptor.idProduct) || !dfu_bus_selected(dev))
                    continue;
                matching++;

                const int interface = dfu_find_interface(dev, require_dfu_class);
                if (interface < 0) {
                    DFU_DEBUG("Failed to find the DFU interface.\n");
                    continue;
                }

                device->interface = interface;
                errno = 0;  // libusb 0.1 leaves the reason of a failed open there
                device->handle = usb_open(dev);
                if (nullptr == device->handle) {
                    dfu_bus_note_failure(dev, DFU_STEP_OPEN, 0);
                    dfu_access_note(dev, 0);
                    DFU_DEBUG("Failed to open device.\n");
                    continue;
                }

                const int configured = usb_set_configuration(device->handle, 1);
                if (0 != configured) {
                    dfu_bus_note_failure(dev, DFU_STEP_CONFIGURE, configured);
                    dfu_access_note(dev, configured);
                    DFU_DEBUG("Failed to set configuration.\n");
                    usb_close(device->handle);
                    device->handle = nullptr;
                    continue;
                }

                const int claimed = usb_claim_interface(device->handle, device->interface);
                if (0 != claimed) {
                    dfu_bus_note_failure(dev, DFU_STEP_CLAIM, claimed);
                    dfu_access_note(dev, claimed);
                    DFU_DEBUG("Failed to claim the DFU interface.\n");
                    usb_close(device->handle);
                    device->handle = nullptr;
                    continue;
                }

                const int idle = dfu_make_idle(device, abort_first);
                if (DFU_IDLE_READY == idle)
                    return dev;

                if (DFU_IDLE_RESET == idle) {
                    // The old handle no longer reaches anything after a reset; free it
                    // and look for the device again as it re-enumerates.
                    dfu_bus_follow_reset(dev);
                    usb_close(device->handle);
                    device->handle = nullptr;
                    scans--;
                    rescan = true;
                    was_reset = true;
                    break;
                }

                DFU_DEBUG("Failed to put the device in dfuIDLE mode.\n");
                dfu_bus_note_failure(dev, DFU_STEP_IDLE, DFU_PASS_BUDGET);
                usb_release_interface(device->handle, device->interface);
                usb_close(device->handle);
                device->handle = nullptr;
            }
        }

        if (!rescan && was_reset && (0 == matching) && (waited_ms < DFU_REAPPEAR_MILLISECONDS)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(DFU_REAPPEAR_POLL_MILLISECONDS));
            waited_ms += DFU_REAPPEAR_POLL_MILLISECONDS;
            rescan = true;
        }
    }

    device->handle = nullptr;
    device->interface = 0;
    return nullptr;
}
