// The drop-in library exports the libusb 0.1 API under its C names: the preloadable library on
// Linux, libusb0.dll with libusb-win32's exports and structure layout on Windows.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <cstddef>

// <windows.h> first, as a Windows program has it: <usb.h> must undo its "interface" macro
// itself, as libusb-win32's header does, or its own structures would not compile.
#include <windows.h>

#include <usb.h>
#else
#include <dlfcn.h>
#endif

namespace {

#ifdef _WIN32

TEST(Exports, LibusbWin32FunctionsAndNothingOfLinux) {
    HMODULE lib = LoadLibraryA(DFUSIM_SHARED_PATH);
    ASSERT_NE(nullptr, lib) << "error " << GetLastError();
    const char* names[] = {
        "usb_init", "usb_set_debug", "usb_find_busses", "usb_find_devices", "usb_get_busses", "usb_open",
        "usb_close", "usb_set_configuration", "usb_claim_interface", "usb_release_interface", "usb_reset",
        "usb_control_msg", "usb_strerror", "usb_get_string", "usb_get_string_simple", "usb_get_descriptor",
        "usb_get_descriptor_by_endpoint", "usb_set_altinterface", "usb_clear_halt", "usb_resetep", "usb_device",
        "usb_bulk_write", "usb_bulk_read", "usb_interrupt_write", "usb_interrupt_read", "usb_get_version",
    };
    for (const char* name : names) EXPECT_NE(nullptr, GetProcAddress(lib, name)) << name;
    // libusb-win32 has no bus-list variable and no kernel-driver calls.
    for (const char* name : {"usb_busses", "usb_get_driver_np", "usb_detach_kernel_driver_np"})
        EXPECT_EQ(nullptr, GetProcAddress(lib, name)) << name;
    EXPECT_NE(0, FreeLibrary(lib));
}

// libusb-win32 packs its structures to single bytes; a lost packing would shift every field a
// caller reads from the DLL's lists. Offsets for 64-bit Windows.
TEST(Exports, StructuresArePacked) {
    EXPECT_EQ(18u, sizeof(usb_device_descriptor));
    EXPECT_EQ(512u, sizeof(static_cast<struct usb_device*>(nullptr)->filename));
    EXPECT_EQ(4u, sizeof(static_cast<struct usb_bus*>(nullptr)->location));

    EXPECT_EQ(528u, offsetof(struct usb_device, bus));
    EXPECT_EQ(536u, offsetof(struct usb_device, descriptor));
    EXPECT_EQ(554u, offsetof(struct usb_device, config));
    EXPECT_EQ(562u, offsetof(struct usb_device, dev));
    EXPECT_EQ(570u, offsetof(struct usb_device, devnum));
    EXPECT_EQ(571u, offsetof(struct usb_device, num_children));
    EXPECT_EQ(572u, offsetof(struct usb_device, children));
    EXPECT_EQ(580u, sizeof(struct usb_device));

    EXPECT_EQ(528u, offsetof(usb_bus, devices));
    EXPECT_EQ(536u, offsetof(usb_bus, location));
    EXPECT_EQ(540u, offsetof(usb_bus, root_dev));
    EXPECT_EQ(548u, sizeof(usb_bus));

    EXPECT_EQ(9u, offsetof(usb_config_descriptor, interface));
    EXPECT_EQ(9u, offsetof(usb_interface_descriptor, endpoint));
    EXPECT_EQ(8u, offsetof(usb_interface, num_altsetting));
}

#else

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

#endif

}  // namespace
