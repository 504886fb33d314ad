/*
 * Gives the tests one set of helpers for temporary directories, scratch streams, environment
 * variables and a time limit, with a Windows or a POSIX body chosen at compile time. Directory
 * removal is common to both. Where a directory or stream can't be made, the caller gets an empty
 * string or a null pointer and has to check for it.
 */
#include "portable.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <thread>

#ifdef _WIN32
#include <direct.h>
#include <process.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace portable {

// A path that does not exist counts as removed, because remove_all reports no error for it.
bool removeTree(const std::string& path)
{
    std::error_code error;
    std::filesystem::remove_all(std::filesystem::path(path), error);
    return !error;
}

// Keeps the directory itself and stops at the first entry that can't be removed. Unlike
// removeTree, a missing directory gives false.
bool emptyDir(const std::string& path)
{
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(path), error)) {
        std::filesystem::remove_all(entry.path(), error);
        if (error) return false;
    }
    return !error;
}

#ifdef _WIN32

namespace {

std::string tempRoot()
{
    char buffer[MAX_PATH + 1];
    const DWORD n = GetTempPathA(sizeof buffer, buffer);
    std::string root = (n > 0 && n < sizeof buffer) ? std::string(buffer, n) : std::string(".\\");
    while (root.size() > 3 && (root.back() == '\\' || root.back() == '/')) root.pop_back();
    return root;
}

}  // namespace

std::string makeTempDir(const char* prefix)
{
    const std::string root = tempRoot();
    // The process id in the upper half sets apart processes that start within the same tick.
    unsigned seed = static_cast<unsigned>(GetTickCount()) ^ (static_cast<unsigned>(_getpid()) << 16);
    for (int attempt = 0; attempt < 100; ++attempt) {
        seed = seed * 1103515245u + 12345u;
        char name[80];
        std::snprintf(name, sizeof name, "%s-%08x", prefix, seed);
        const std::string path = root + "\\" + name;
        // _mkdir fails on an existing name, so success means the directory is new; otherwise the
        // next number is tried.
        if (_mkdir(path.c_str()) == 0) return path;
    }
    return std::string();
}

// The C library's tmpfile() writes to the root of the drive, which a normal Windows user may
// not do: a file in the temporary folder, deleted when closed ("D"), instead.
FILE* scratchFile()
{
    const std::string root = tempRoot();
    char path[MAX_PATH + 1];
    // With 0 as the number, the call picks an unused name and creates the file, which fopen then
    // reopens.
    if (GetTempFileNameA(root.c_str(), "fk", 0, path) == 0) return nullptr;
    return std::fopen(path, "w+bTD");
}

// Windows has no fmemopen: a scratch file holds the text.
FILE* readStream(const char* text, size_t size)
{
    FILE* f = scratchFile();
    if (f == nullptr) return nullptr;
    if (size > 0 && std::fwrite(text, 1, size, f) != size) {
        std::fclose(f);
        return nullptr;
    }
    std::rewind(f);
    return f;
}

const char* nullDevice() { return "NUL"; }

// The detached thread can't be cancelled; _Exit skips destructors and atexit handlers.
void failAfter(unsigned seconds)
{
    std::thread([seconds] {
        Sleep(seconds * 1000u);
        std::_Exit(124);
    }).detach();
}

int runSelf(const char* filter, const std::vector<std::pair<std::string, std::string>>& env)
{
    char self[MAX_PATH + 1];
    const DWORD n = GetModuleFileNameA(nullptr, self, sizeof self);
    // A result equal to the buffer size means the path was cut off.
    if (n == 0 || n >= sizeof self) return -1;
    for (const auto& variable : env) _putenv_s(variable.first.c_str(), variable.second.c_str());
    // _spawnl joins the arguments with spaces, so an unquoted path containing one would be split.
    const std::string quoted = std::string("\"") + self + "\"";
    const std::string filterArgument = std::string("--gtest_filter=") + filter;
    const intptr_t code = _spawnl(_P_WAIT, self, quoted.c_str(), filterArgument.c_str(), nullptr);
    // An empty value removes the variable.
    for (const auto& variable : env) _putenv_s(variable.first.c_str(), "");
    return code < 0 ? -1 : static_cast<int>(code);
}

void setEnv(const char* name, const char* value) { _putenv_s(name, value); }
void unsetEnv(const char* name) { _putenv_s(name, ""); }

#else

std::string makeTempDir(const char* prefix)
{
    std::string pattern = std::string("/tmp/") + prefix + "-XXXXXX";
    // mkdtemp replaces the X's in place, so on success pattern holds the real path.
    return mkdtemp(&pattern[0]) != nullptr ? pattern : std::string();
}

FILE* scratchFile() { return tmpfile(); }

// Reads the caller's text in place: it must outlive the stream.
FILE* readStream(const char* text, size_t size) { return fmemopen(const_cast<char*>(text), size, "r"); }

const char* nullDevice() { return "/dev/null"; }

// SIGALRM ends the process by default; a later call replaces the pending alarm.
void failAfter(unsigned seconds) { alarm(seconds); }

void setEnv(const char* name, const char* value) { setenv(name, value, 1); }
void unsetEnv(const char* name) { unsetenv(name); }

#endif

}  // namespace portable
