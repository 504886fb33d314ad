// brakka as its own process, with the simulated pedal preloaded in place of libusb.
#ifndef BRAKKA_PROCESS_H
#define BRAKKA_PROCESS_H

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

struct Outcome {
    int code = -1;  // exit status, or -1 when it did not exit normally
    std::string out;
    std::string err;
};

inline std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class Brakka : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/brakka-cli-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        dir = pattern;
    }

    void TearDown() override
    {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }

    // env: extra NAME=value entries for the child.
    Outcome run(const std::vector<std::string>& args, const std::vector<std::string>& env = {})
    {
        return spawn(BRAKKA_PATH, args, env);
    }

    // brakka with stdout and stderr on a pseudo-terminal (script from bsdutils); out gets what
    // the terminal showed. tail is shell text after the command, e.g. a redirection of stdout.
    Outcome runInTerminal(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                          const std::string& tail = "")
    {
        // Only brakka gets the simulator: a sanitized one must not be preloaded into script.
        std::string command = "LD_PRELOAD=" + quote(DFUSIM_LIBRARY) + " " + quote(BRAKKA_PATH);
        for (const std::string& a : args)
            command += " " + quote(a);
        command += " " + tail;
        return spawn("/usr/bin/script", { "-qec", command, "/dev/null" }, env, false);
    }

    static std::string quote(const std::string& text)
    {
        std::string quoted = "'";
        for (const char c : text)
            quoted += ('\'' == c) ? std::string("'\\''") : std::string(1, c);
        return quoted + "'";
    }

    Outcome spawn(const char* program, const std::vector<std::string>& args, const std::vector<std::string>& env,
                  const bool preload = true)
    {
        Outcome outcome;
        const std::string outPath = dir + "/out", errPath = dir + "/err";
        const pid_t pid = fork();
        if (0 == pid) {
            const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int in = open("/dev/null", O_RDONLY);
            if (out < 0 || err < 0 || in < 0)
                _exit(120);
            dup2(in, 0);
            dup2(out, 1);
            dup2(err, 2);
            if (preload)
                setenv("LD_PRELOAD", DFUSIM_LIBRARY, 1);
            else
                unsetenv("LD_PRELOAD");
            // A sanitized brakka must accept the simulator ahead of its runtime.
            const char* asan = getenv("ASAN_OPTIONS");
            const std::string asanOptions =
                std::string(asan ? asan : "") + (asan ? ":" : "") + "verify_asan_link_order=0";
            setenv("ASAN_OPTIONS", asanOptions.c_str(), 1);
            setenv("DFUSIM_STATE", (dir + "/state").c_str(), 1);
            for (const std::string& e : env)
                putenv(const_cast<char*>(e.c_str()));
            std::vector<char*> argv;
            argv.push_back(const_cast<char*>(program));
            for (const std::string& a : args)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            // A brakka that never ends is killed and shows as not exited.
            alarm(60);
            execv(program, argv.data());
            _exit(121);
        }
        int status = 0;
        EXPECT_EQ(pid, waitpid(pid, &status, 0));
        if (WIFEXITED(status))
            outcome.code = WEXITSTATUS(status);
        outcome.out = slurp(outPath);
        outcome.err = slurp(errPath);
        return outcome;
    }

    std::string dir;
};

#endif
