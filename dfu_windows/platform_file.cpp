// Files named in UTF-8 on every system; see platform_file.h.
#include "platform_file.h"

#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include <io.h>
#include <windows.h>

#include <shellapi.h>

// Converts in two calls: the first asks for the length, the second fills the buffer. The -1 makes
// the length include the terminating null, so "ab" gives 3 and a string of 2 units.
std::wstring platform_widen(const char* utf8)
{
    if ((nullptr == utf8) || ('\0' == utf8[0]))
        return std::wstring();
    // With MB_ERR_INVALID_CHARS malformed UTF-8 gives 0 here instead of replacement characters, so
    // callers see an empty string and can tell that the conversion failed.
    const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, nullptr, 0);
    if (length <= 1)
        return std::wstring();
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, &wide[0], length);
    // The terminator has to go, because platform_write_text passes size() to the console as the
    // number of units to write.
    wide.resize(static_cast<size_t>(length - 1));
    return wide;
}

std::string platform_narrow(const wchar_t* wide)
{
    if ((nullptr == wide) || (L'\0' == wide[0]))
        return std::string();
    // The flags are 0, so an unpaired surrogate is replaced rather than refused; such an argument
    // does not convert back to the same name.
    const int length = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    if (length <= 1)
        return std::string();
    std::string utf8(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, &utf8[0], length, nullptr, nullptr);
    utf8.resize(static_cast<size_t>(length - 1));
    return utf8;
}

void platform_write_text(FILE* stream, const char* utf8)
{
    if ((nullptr == utf8) || ('\0' == utf8[0]))
        return;
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    DWORD mode = 0;
    // GetConsoleMode succeeds only for a console handle, which is how redirected output is told
    // apart.
    if ((INVALID_HANDLE_VALUE != handle) && (0 != GetConsoleMode(handle, &mode))) {
        // Not valid UTF-8 (a raw byte of a file name): the bytes as they are.
        const std::wstring wide = platform_widen(utf8);
        DWORD written = 0;
        if (!wide.empty()) {
            fflush(stream);  // what the C library holds goes first
            if (0 != WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written,
                                   nullptr))
                return;
        }
    }
    // Reached for files and pipes, for text that could not be widened, and when the console write
    // fails.
    fputs(utf8, stream);
}

FILE* platform_fopen(const char* utf8_path, const char* mode)
{
    const std::wstring path = platform_widen(utf8_path);
    const std::wstring wide_mode = platform_widen(mode);
    if (path.empty() || wide_mode.empty()) {
        // _wfopen is not called on this path, so errno is set by hand: ENOENT for a null or empty
        // path, EINVAL for a malformed path or an unusable mode.
        errno = ((nullptr == utf8_path) || ('\0' == utf8_path[0])) ? ENOENT : EINVAL;
        return nullptr;
    }
    return _wfopen(path.c_str(), wide_mode.c_str());
}

std::vector<std::string> platform_utf8_arguments(int argc, char** argv)
{
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (nullptr == wide) {
        // Without the wide command line the narrow one is all there is.
        std::vector<std::string> narrow;
        for (int i = 0; i < argc; i++)
            narrow.emplace_back((nullptr != argv[i]) ? argv[i] : "");
        return narrow;
    }
    std::vector<std::string> utf8;
    utf8.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; i++)
        utf8.push_back(platform_narrow(wide[i]));
    // The argument array is one block owned by this function, released only after each string has
    // been copied into utf8.
    LocalFree(wide);
    return utf8;
}

#else

void platform_write_text(FILE* stream, const char* utf8)
{
    if (nullptr != utf8)
        fputs(utf8, stream);
}

FILE* platform_fopen(const char* utf8_path, const char* mode)
{
    return std::fopen(utf8_path, mode);
}

std::vector<std::string> platform_utf8_arguments(int argc, char** argv)
{
    std::vector<std::string> arguments;
    // A negative argc cast to size_t would become a huge reservation, so it counts as 0.
    arguments.reserve(static_cast<size_t>((argc > 0) ? argc : 0));
    for (int i = 0; i < argc; i++)
        arguments.emplace_back((nullptr != argv[i]) ? argv[i] : "");
    return arguments;
}

#endif
