/*
 * Forks, redirects the child's three standard streams, prepares its environment and replaces it
 * with the program, while the parent waits and then reads the two output files back. Both files
 * have fixed names in workDir, so runs that overlap need separate folders.
 */
#include "sim_process.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace simpedal {

const char* preloadLibrary()
{
    return FLASHKEEL_DFUSIM_LIBRARY;
}

std::string asanOptionsForPreload()
{
    const char* asan = getenv("ASAN_OPTIONS");
    // An existing value is kept in front: "a=1" becomes "a=1:verify_asan_link_order=0".
    return std::string(asan ? asan : "") + (asan ? ":" : "") + "verify_asan_link_order=0";
}

std::string shellQuote(const std::string& text)
{
    std::string quoted = "'";
    for (const char c : text) {
        // A quote cannot be escaped inside single quotes, so they are closed and reopened around
        // it: it's becomes 'it'\''s'.
        quoted += ('\'' == c) ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

Outcome runProcess(const std::string& program, const std::vector<std::string>& args,
                   const std::vector<std::string>& env, const Launch& launch)
{
    Outcome outcome;
    const std::string outPath = launch.workDir + "/out", errPath = launch.workDir + "/err";
    const pid_t pid = fork();
    if (0 == pid) {
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int in = open("/dev/null", O_RDONLY);
        if (out < 0 || err < 0 || in < 0) {
            // _exit skips the exit handlers and stdio buffers copied from the parent. Codes 120
            // (files) and 121 (exec) reach the caller as Outcome::code.
            _exit(120);
        }
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        if (launch.preload) {
            setenv("LD_PRELOAD", preloadLibrary(), 1);
        } else {
            unsetenv("LD_PRELOAD");
        }
        setenv("ASAN_OPTIONS", asanOptionsForPreload().c_str(), 1);
        if (!launch.stateDir.empty()) {
            setenv("DFUSIM_STATE", launch.stateDir.c_str(), 1);
        }
        for (const std::string& e : env) {
            // putenv keeps the pointer itself; the strings in `env` stay alive until execv.
            putenv(const_cast<char*>(e.c_str()));
        }
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const std::string& a : args) {
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        argv.push_back(nullptr);
        // A pending alarm survives execv. SIGALRM then ends the child, WIFEXITED is false and code
        // stays -1; 0 seconds sets no limit.
        alarm(launch.timeoutSeconds);
        execv(program.c_str(), argv.data());
        _exit(121);
    }
    if (pid < 0) {
        outcome.err = "runProcess: fork failed";
        return outcome;
    }
    int status = 0;
    pid_t waited;
    do {
        waited = waitpid(pid, &status, 0);
    } while (waited < 0 && EINTR == errno);
    if (waited != pid) {
        outcome.err = "runProcess: the child was lost";
        return outcome;
    }
    if (WIFEXITED(status)) {
        outcome.code = WEXITSTATUS(status);
    }
    outcome.out = slurp(outPath);
    outcome.err = slurp(errPath);
    return outcome;
}

}  // namespace simpedal
