// The few operating-system services the suites use, in one form for Linux and for the Windows
// build (run under Wine): scratch folders and files, in-memory input and the environment.
#ifndef FLASHKEEL_TESTS_PORTABLE_H
#define FLASHKEEL_TESTS_PORTABLE_H

#include <cstddef>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace portable {

// A new empty folder of our own under the temporary folder; empty string on failure.
std::string makeTempDir(const char* prefix);

// Removes a folder and everything in it.
bool removeTree(const std::string& path);

// Removes everything in a folder and keeps the folder.
bool emptyDir(const std::string& path);

// An anonymous read-write binary file, gone when closed.
FILE* scratchFile();

// A read-only stream over `text`, which must outlive it.
FILE* readStream(const char* text, size_t size);

// The file that reads as empty and swallows writes.
const char* nullDevice();

// Ends the process with a failure after `seconds` unless it ended before: a guard for a child
// that might never finish.
void failAfter(unsigned seconds);

#ifdef _WIN32
// Windows has no fork. A test that needs another process starts this program again to run a
// helper test of its own (matched by `filter`) with `env` added to the environment; returns
// the helper's exit code, or -1 when it could not be started.
int runSelf(const char* filter, const std::vector<std::pair<std::string, std::string>>& env);
#endif

void setEnv(const char* name, const char* value);
void unsetEnv(const char* name);

}  // namespace portable

#endif
