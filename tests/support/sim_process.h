// A program as its own process (brakka, the updater) with the simulated pedal
// preloaded in place of libusb: its exit code and what it wrote. Linux: the
// preload needs LD_PRELOAD.
#ifndef FLASHKEEL_TESTS_SIM_PROCESS_H
#define FLASHKEEL_TESTS_SIM_PROCESS_H

#include <string>
#include <vector>

namespace simpedal {

struct Outcome {
    int code = -1;  // exit status, or -1 when it did not exit normally
    std::string out;
    std::string err;
};

struct Launch {
    std::string workDir;           // gets the child's "out" and "err" files; must exist
    std::string stateDir;          // DFUSIM_STATE of the child; empty: none
    bool preload = true;           // false: LD_PRELOAD is taken away (a wrapper preloads it itself)
    unsigned timeoutSeconds = 60;  // a child still running then is killed and shows as not exited
};

// libdfusim.so of this build.
const char* preloadLibrary();

// ASAN_OPTIONS with verify_asan_link_order=0 added: a sanitized program must
// accept the simulator ahead of its runtime.
std::string asanOptionsForPreload();

// `text` quoted for a POSIX shell.
std::string shellQuote(const std::string& text);

// Runs `program` with `args`, standard input from /dev/null; `env` holds extra
// NAME=value entries, set after the preload and DFUSIM_STATE so that they can
// override them.
Outcome runProcess(const std::string& program, const std::vector<std::string>& args,
                   const std::vector<std::string>& env, const Launch& launch);

// The whole file, empty when it cannot be read.
std::string slurp(const std::string& path);

}  // namespace simpedal

#endif
