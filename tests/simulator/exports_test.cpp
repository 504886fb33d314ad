// The preloadable library exports the libusb 0.1 API under its C names.
#include <gtest/gtest.h>

#include <dlfcn.h>

namespace {

TEST(Exports, EveryLibusbFunctionAHostMayCall) {
    void* lib = dlopen(DFUSIM_SHARED_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(nullptr, lib) << dlerror();
    const char* names[] = {
        "usb_init", "usb_set_debug", "usb_find_busses", "usb_find_devices", "usb_get_busses", "usb_open",
        "usb_close", "usb_set_configuration", "usb_claim_interface", "usb_release_interface", "usb_reset",
        "usb_control_msg", "usb_strerror", "usb_get_string", "usb_get_string_simple", "usb_get_descriptor",
        "usb_get_descriptor_by_endpoint", "usb_set_altinterface", "usb_clear_halt", "usb_resetep", "usb_device",
        "usb_get_driver_np", "usb_detach_kernel_driver_np", "usb_bulk_write", "usb_bulk_read",
        "usb_interrupt_write", "usb_interrupt_read", "usb_busses",
    };
    for (const char* name : names) EXPECT_NE(nullptr, dlsym(lib, name)) << name;
    EXPECT_EQ(0, dlclose(lib));
}

}  // namespace
