// Windows versions of the simulator's operating-system pieces. Paths come in the ANSI code page,
// as the environment and the C library's fopen give them; they are widened the same way.
#include "sim_platform.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <io.h>
#include <process.h>

#include <windows.h>

namespace dfusim {
namespace detail {

namespace {

std::wstring widen(const std::string& text) {
    if (text.empty()) return std::wstring();
    const int n = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(n), L'\0');
    if (n > 0) MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), &wide[0], n);
    return wide;
}

// The C library's number for the last Windows error, for the caller's strerror.
int errnoFromLastError() {
    switch (GetLastError()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE: return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION: return EACCES;
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS: return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    case ERROR_LOCK_VIOLATION: return EBUSY;
    default: return EIO;
    }
}

}  // namespace

bool makeDirs(const std::string& path) {
    if (path.empty()) return false;
    std::wstring wide = widen(path);
    for (wchar_t& c : wide)
        if (c == L'/') c = L'\\';
    // Leave the root alone: "C:\", "\\server\share\" or a leading "\".
    size_t start = 0;
    if (wide.size() >= 2 && wide[1] == L':') {
        start = 2;
    } else if (wide.compare(0, 2, L"\\\\") == 0) {
        const size_t server = wide.find(L'\\', 2);
        const size_t share = server == std::wstring::npos ? server : wide.find(L'\\', server + 1);
        start = share == std::wstring::npos ? wide.size() : share;
    }
    while (start < wide.size() && wide[start] == L'\\') ++start;
    for (size_t end = start; end <= wide.size(); ++end) {
        if (end != wide.size() && wide[end] != L'\\') continue;
        if (end == start || wide[end - 1] == L'\\') continue;
        const std::wstring partial = wide.substr(0, end);
        if (!CreateDirectoryW(partial.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
            errno = errnoFromLastError();
            return false;
        }
    }
    return true;
}

bool writeAtomically(const std::string& path, const std::vector<uint8_t>& bytes) {
    const std::string temp = path + ".tmp." + std::to_string(_getpid());
    FILE* f = std::fopen(temp.c_str(), "wb");
    if (f == nullptr) return false;
    bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    ok = std::fflush(f) == 0 && ok;
    ok = std::fclose(f) == 0 && ok;
    // rename() refuses an existing target on Windows; this replaces it in one step.
    if (ok && !MoveFileExW(widen(temp).c_str(), widen(path).c_str(), MOVEFILE_REPLACE_EXISTING)) {
        errno = errnoFromLastError();
        ok = false;
    }
    if (!ok) std::remove(temp.c_str());
    return ok;
}

bool SharedFile::map(const std::string& path, size_t size) {
    unmap();
    // Shared for writing and deleting too: other processes map the same file at the same time.
    HANDLE file = CreateFileW(widen(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        errno = errnoFromLastError();
        return false;
    }
    LARGE_INTEGER length;
    if (!GetFileSizeEx(file, &length) || size == 0 || static_cast<unsigned long long>(length.QuadPart) != size) {
        CloseHandle(file);
        errno = EINVAL;
        return false;
    }
    HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READWRITE, 0, 0, nullptr);
    if (mapping == nullptr) {
        errno = errnoFromLastError();
        CloseHandle(file);
        return false;
    }
    void* view = MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, size);
    if (view == nullptr) errno = errnoFromLastError();
    // The view keeps the mapping and the file open.
    CloseHandle(mapping);
    CloseHandle(file);
    if (view == nullptr) return false;
    data_ = static_cast<uint8_t*>(view);
    size_ = size;
    return true;
}

void SharedFile::unmap() {
    if (data_ != nullptr) UnmapViewOfFile(data_);
    data_ = nullptr;
    size_ = 0;
}

long long fileSize(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA info;
    if (!GetFileAttributesExW(widen(path).c_str(), GetFileExInfoStandard, &info)) return -1;
    return static_cast<long long>((static_cast<unsigned long long>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
}

std::string fileStamp(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA info;
    if (!GetFileAttributesExW(widen(path).c_str(), GetFileExInfoStandard, &info)) return std::string();
    char stamp[96];
    std::snprintf(stamp, sizeof stamp, "%lu:%lu:%lu:%lu:%lu:%lu", info.nFileSizeHigh, info.nFileSizeLow,
                  info.ftLastWriteTime.dwHighDateTime, info.ftLastWriteTime.dwLowDateTime,
                  info.ftCreationTime.dwHighDateTime, info.ftCreationTime.dwLowDateTime);
    return stamp;
}

int takeClaimLock(const std::string& dir) {
    // A byte-range lock belongs to the open handle: a second handle in this process conflicts
    // too, and Windows drops it when the handle closes, at exit included. The handle is not
    // inherited by child processes.
    const std::wstring path = widen(dir + "\\claim.lock");
    HANDLE file =
        CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return -errnoFromLastError();
    OVERLAPPED at = {};
    if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
        const int error = GetLastError() == ERROR_LOCK_VIOLATION ? EBUSY : errnoFromLastError();
        CloseHandle(file);
        return -error;
    }
    // The token is a C library descriptor that owns the handle.
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_RDWR);
    if (fd < 0) {
        CloseHandle(file);
        return -EMFILE;
    }
    return fd;
}

void releaseClaimLock(int token) {
    if (token >= 0) _close(token);
}

#ifdef DFUSIM_LIBUSB_WIN32
// libusb0.dll: names and failures as libusb-win32 1.2.x gives them.
const char* busName() {
    return "bus-0";
}

std::string deviceName(unsigned number, uint16_t vendor, uint16_t product) {
    char name[64];
    std::snprintf(name, sizeof name, "\\\\.\\libusb0-%04u--0x%04x-0x%04x", number, vendor, product);
    return name;
}

int driverResult(int result) {
    if (result >= 0) return result;
    switch (-result) {
    case EINVAL: return -EINVAL;
    case ENOMEM: return -ENOMEM;
    // The simulator numbers a time-out as Linux does (110); libusb-win32 has its own, 116.
    case 110:
    case 116: return -116;
    default: return -EIO;
    }
}
#endif

}  // namespace detail
}  // namespace dfusim
