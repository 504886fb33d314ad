// The libusb 0.1 API on Windows, forwarded to libusb0.dll loaded at run time. Linking the DLL
// directly would stop our programs from starting at all on a machine without libusb-win32;
// this way the engine runs, finds no device, and says why.
#include <usb.h>

#include <cerrno>
#include <cstdio>
#include <cwchar>
#include <string>

#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

namespace {

const wchar_t kDllName[] = L"libusb0.dll";

// The folder at this full path, long form (no 8.3 names), without a trailing backslash.
std::wstring longFolder(const std::wstring& path)
{
    std::wstring result = path;
    const DWORD length = GetLongPathNameW(path.c_str(), nullptr, 0);
    if (length > 0) {
        std::wstring buffer(length, L'\0');
        const DWORD written = GetLongPathNameW(path.c_str(), &buffer[0], length);
        if (written > 0 && written < length) {
            buffer.resize(written);
            result = buffer;
        }
    }
    while (!result.empty() && (result.back() == L'\\' || result.back() == L'/'))
        result.pop_back();
    return result;
}

bool isInside(const std::wstring& folder, const std::wstring& root)
{
    if (root.empty() || folder.size() < root.size())
        return false;
    if (CompareStringOrdinal(folder.c_str(), static_cast<int>(root.size()), root.c_str(),
                             static_cast<int>(root.size()), TRUE) != CSTR_EQUAL)
        return false;
    return folder.size() == root.size() || folder[root.size()] == L'\\';
}

// Whether only administrators can put a DLL into this folder: the program folders and the
// Windows folder, as Windows sets them up. Anywhere else (Downloads, a folder on another drive)
// another user or a download could have dropped a libusb0.dll beside us.
bool adminOnlyFolder(const std::wstring& folder)
{
    static const KNOWNFOLDERID* const roots[] = { &FOLDERID_ProgramFiles, &FOLDERID_ProgramFilesX86,
                                                  &FOLDERID_Windows };
    const std::wstring wanted = longFolder(folder);
    for (const KNOWNFOLDERID* root : roots) {
        PWSTR path = nullptr;
        if (SUCCEEDED(SHGetKnownFolderPath(*root, 0, nullptr, &path))) {
            const bool inside = isInside(wanted, longFolder(path));
            CoTaskMemFree(path);
            if (inside)
                return true;
        }
    }
    return false;
}

// Beside our own program when that folder is one only administrators can write to (an
// installed copy), by full path (never from the current directory); else, or when it is
// not there, the system folder, where libusb-win32's installer puts it.
HMODULE loadLibusb()
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, &path[0], static_cast<DWORD>(path.size()));
        if (length == 0) {
            path.clear();
            break;
        }
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2);
    }
    const size_t slash = path.find_last_of(L"\\/");
    if ((slash != std::wstring::npos) && adminOnlyFolder(path.substr(0, slash))) {
        path.resize(slash + 1);
        path += kDllName;
        if (HMODULE beside = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH))
            return beside;
    }
    // By full path as well: the search flags for the system folder are missing on an
    // unpatched Windows 7.
    wchar_t system[MAX_PATH + 1];
    const UINT length = GetSystemDirectoryW(system, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return nullptr;
    std::wstring inSystem(system, length);
    inSystem += L'\\';
    inSystem += kDllName;
    return LoadLibraryExW(inSystem.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

HMODULE libusb()
{
    static const HMODULE module = loadLibusb();
    return module;
}

template <typename Function>
Function resolve(const char* name)
{
    const HMODULE module = libusb();
    if (module == nullptr)
        return nullptr;
    // Through void*: the exported address has no type of its own.
    void* address = reinterpret_cast<void*>(GetProcAddress(module, name));
    return reinterpret_cast<Function>(address);
}

void reportMissingOnce()
{
    static const bool reported = [] {
        std::fprintf(stderr,
                     "libusb0.dll could not be loaded: install the libusb-win32 driver for the device.\n");
        return true;
    }();
    (void)reported;
}

// Each entry point resolves its export once; without the DLL (or the export) it answers as
// an empty bus would.
#define FORWARD(name, fallback, ...)                                              \
    static const auto function = resolve<decltype(&::name)>(#name);             \
    if (function == nullptr)                                                     \
        return fallback;                                                         \
    return function(__VA_ARGS__)

#define FORWARD_VOID(name, ...)                                                  \
    static const auto function = resolve<decltype(&::name)>(#name);             \
    if (function != nullptr)                                                     \
        function(__VA_ARGS__)

}  // namespace

extern "C" {

void usb_init(void) { FORWARD_VOID(usb_init); }

void usb_set_debug(int level) { FORWARD_VOID(usb_set_debug, level); }

int usb_find_busses(void)
{
    if (libusb() == nullptr)
        reportMissingOnce();
    FORWARD(usb_find_busses, 0);
}

int usb_find_devices(void) { FORWARD(usb_find_devices, 0); }

struct usb_bus* usb_get_busses(void) { FORWARD(usb_get_busses, nullptr); }

usb_dev_handle* usb_open(struct usb_device* dev) { FORWARD(usb_open, nullptr, dev); }

int usb_close(usb_dev_handle* dev) { FORWARD(usb_close, -ENODEV, dev); }

int usb_get_string(usb_dev_handle* dev, int index, int langid, char* buf, size_t buflen)
{
    FORWARD(usb_get_string, -ENODEV, dev, index, langid, buf, buflen);
}

int usb_get_string_simple(usb_dev_handle* dev, int index, char* buf, size_t buflen)
{
    FORWARD(usb_get_string_simple, -ENODEV, dev, index, buf, buflen);
}

int usb_get_descriptor_by_endpoint(usb_dev_handle* udev, int ep, unsigned char type, unsigned char index,
                                   void* buf, int size)
{
    FORWARD(usb_get_descriptor_by_endpoint, -ENODEV, udev, ep, type, index, buf, size);
}

int usb_get_descriptor(usb_dev_handle* udev, unsigned char type, unsigned char index, void* buf, int size)
{
    FORWARD(usb_get_descriptor, -ENODEV, udev, type, index, buf, size);
}

int usb_bulk_write(usb_dev_handle* dev, int ep, const char* bytes, int size, int timeout)
{
    FORWARD(usb_bulk_write, -ENODEV, dev, ep, bytes, size, timeout);
}

int usb_bulk_read(usb_dev_handle* dev, int ep, char* bytes, int size, int timeout)
{
    FORWARD(usb_bulk_read, -ENODEV, dev, ep, bytes, size, timeout);
}

int usb_interrupt_write(usb_dev_handle* dev, int ep, const char* bytes, int size, int timeout)
{
    FORWARD(usb_interrupt_write, -ENODEV, dev, ep, bytes, size, timeout);
}

int usb_interrupt_read(usb_dev_handle* dev, int ep, char* bytes, int size, int timeout)
{
    FORWARD(usb_interrupt_read, -ENODEV, dev, ep, bytes, size, timeout);
}

int usb_control_msg(usb_dev_handle* dev, int requesttype, int request, int value, int index, char* bytes,
                    int size, int timeout)
{
    FORWARD(usb_control_msg, -ENODEV, dev, requesttype, request, value, index, bytes, size, timeout);
}

int usb_set_configuration(usb_dev_handle* dev, int configuration)
{
    FORWARD(usb_set_configuration, -ENODEV, dev, configuration);
}

// <windows.h> makes "interface" a keyword-like macro; the parameters take another name here.
int usb_claim_interface(usb_dev_handle* dev, int number)
{
    FORWARD(usb_claim_interface, -ENODEV, dev, number);
}

int usb_release_interface(usb_dev_handle* dev, int number)
{
    FORWARD(usb_release_interface, -ENODEV, dev, number);
}

int usb_set_altinterface(usb_dev_handle* dev, int alternate)
{
    FORWARD(usb_set_altinterface, -ENODEV, dev, alternate);
}

int usb_resetep(usb_dev_handle* dev, unsigned int ep) { FORWARD(usb_resetep, -ENODEV, dev, ep); }

int usb_clear_halt(usb_dev_handle* dev, unsigned int ep) { FORWARD(usb_clear_halt, -ENODEV, dev, ep); }

int usb_reset(usb_dev_handle* dev) { FORWARD(usb_reset, -ENODEV, dev); }

char* usb_strerror(void)
{
    static char missing[] = "libusb0.dll is not installed";
    FORWARD(usb_strerror, missing);
}

struct usb_device* usb_device(usb_dev_handle* dev) { FORWARD(usb_device, nullptr, dev); }

const struct usb_version* usb_get_version(void) { FORWARD(usb_get_version, nullptr); }

}  // extern "C"
