// Fixture for suites that talk to the linked simulated pedal.
#ifndef ENGINE_DEVICE_SUPPORT_H
#define ENGINE_DEVICE_SUPPORT_H

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <usb.h>

#include "dfu/dfu.h"
#include "dfusim.h"
#include "test_support.h"

class SimulatedPedal : public DebugLevelGuard {
protected:
    void SetUp() override
    {
        DebugLevelGuard::SetUp();
        usb_init();
    }

    void TearDown() override
    {
        closeDevice();
        DebugLevelGuard::TearDown();
    }

    static void configure(const dfusim::Config& config)
    {
        dfusim::configure(config);
        usb_find_busses();
        usb_find_devices();
    }

    // All devices on the bus with these ids, in bus order.
    static std::vector<struct usb_device*> devicesWith(uint16_t vendor, uint16_t product)
    {
        usb_find_busses();
        usb_find_devices();
        std::vector<struct usb_device*> found;
        for (struct usb_bus* bus = usb_get_busses(); bus; bus = bus->next)
            for (struct usb_device* dev = bus->devices; dev; dev = dev->next)
                if (vendor == dev->descriptor.idVendor && product == dev->descriptor.idProduct)
                    found.push_back(dev);
        return found;
    }

    // Opens and claims the first pedal with plain library calls, so that the request
    // suites do not depend on discovery.
    void openDirectly(uint16_t vendor = 0x03EB, uint16_t product = 0x2FF6)
    {
        const std::vector<struct usb_device*> found = devicesWith(vendor, product);
        ASSERT_FALSE(found.empty());
        struct usb_device* dev = found.front();
        ASSERT_NE(nullptr, dev->config);
        device.interface = dev->config[0].interface[0].altsetting[0].bInterfaceNumber;
        device.handle = usb_open(dev);
        ASSERT_NE(nullptr, device.handle);
        ASSERT_EQ(0, usb_set_configuration(device.handle, 1));
        ASSERT_EQ(0, usb_claim_interface(device.handle, device.interface));
        dfusim::clearLog();
    }

    void closeDevice()
    {
        if (nullptr != device.handle) {
            usb_release_interface(device.handle, device.interface);
            usb_close(device.handle);
            device.handle = nullptr;
        }
    }

    static std::vector<uint8_t> requests()
    {
        std::vector<uint8_t> out;
        for (const dfusim::LogEntry& e : dfusim::transferLog())
            out.push_back(e.bRequest);
        return out;
    }

    dfu_device device = { nullptr, 0, DEVICE_AVR32 };
};

#endif
