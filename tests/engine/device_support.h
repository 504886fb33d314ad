// Fixture for suites that talk to the linked simulated pedal (tests/support/sim_pedal.h).
#ifndef ENGINE_DEVICE_SUPPORT_H
#define ENGINE_DEVICE_SUPPORT_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <usb.h>

#include "dfu/dfu.h"
#include "dfusim.h"
#include "sim_pedal.h"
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
        simpedal::scanBus();
    }

    // All devices on the bus with these ids, in bus order.
    static std::vector<struct usb_device*> devicesWith(uint16_t vendor, uint16_t product)
    {
        return simpedal::devicesWith(vendor, product);
    }

    // Opens and claims the first pedal with plain library calls, so that the request
    // suites do not depend on discovery.
    void openDirectly(uint16_t vendor = 0x03EB, uint16_t product = 0x2FF6)
    {
        const std::vector<struct usb_device*> found = devicesWith(vendor, product);
        ASSERT_FALSE(found.empty());
        struct usb_device* dev = found.front();
        ASSERT_NE(nullptr, dev->config);
        simpedal::Claim claim;
        ASSERT_TRUE(claim.take(dev, dev->config[0].interface[0].altsetting[0].bInterfaceNumber));
        device.interface = claim.interface();
        device.handle = claim.detach();
        dfusim::clearLog();
    }

    // Whatever discovery or openDirectly left open.
    void closeDevice()
    {
        simpedal::letGo(device.handle, device.interface);
        device.handle = nullptr;
    }

    static std::vector<uint8_t> requests() { return simpedal::requests(); }

    dfu_device device = { nullptr, 0, DEVICE_AVR32 };
};

#endif
