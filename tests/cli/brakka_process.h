// brakka as its own process, with the simulated pedal preloaded in place of libusb
// (tests/support/sim_process.h), in a scratch folder of each test's own: its output files
// there, the pedal's memories in dir/state.
#ifndef BRAKKA_PROCESS_H
#define BRAKKA_PROCESS_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "portable.h"
#include "sim_process.h"

using simpedal::Outcome;
using simpedal::slurp;

class Brakka : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = portable::makeTempDir("brakka-cli");
        ASSERT_FALSE(dir.empty());
    }

    void TearDown() override { portable::removeTree(dir); }

    // env: extra NAME=value entries for the child.
    Outcome run(const std::vector<std::string>& args, const std::vector<std::string>& env = {})
    {
        return simpedal::runProcess(BRAKKA_PATH, args, env, launch(true));
    }

    // brakka with stdout and stderr on a pseudo-terminal (script from bsdutils); out gets what
    // the terminal showed. tail is shell text after the command, e.g. a redirection of stdout.
    Outcome runInTerminal(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                          const std::string& tail = "")
    {
        // Only brakka gets the simulator: a sanitized one must not be preloaded into script.
        std::string command = "LD_PRELOAD=" + quote(simpedal::preloadLibrary()) + " " + quote(BRAKKA_PATH);
        for (const std::string& a : args)
            command += " " + quote(a);
        command += " " + tail;
        return simpedal::runProcess("/usr/bin/script", { "-qec", command, "/dev/null" }, env, launch(false));
    }

    static std::string quote(const std::string& text) { return simpedal::shellQuote(text); }

    std::string dir;

private:
    simpedal::Launch launch(const bool preload) const
    {
        simpedal::Launch l;
        l.workDir = dir;
        l.stateDir = dir + "/state";
        l.preload = preload;
        return l;
    }
};

#endif
