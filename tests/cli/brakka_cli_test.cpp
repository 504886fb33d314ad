// Runs brakka as its own process against the preloaded simulated pedal.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Outcome {
    int code = -1;  // exit status, or -1 when it did not exit normally
    std::string out;
    std::string err;
};

bool endsWith(const std::string& text, const std::string& suffix)
{
    return text.size() >= suffix.size() && 0 == text.compare(text.size() - suffix.size(), suffix.size(), suffix);
}

std::string slurp(const std::string& path)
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
        for (const char* name : { "/out", "/err", "/log", "/state/flash.bin", "/state/eeprom.bin",
                                  "/state/user.bin", "/state/fuses.bin", "/state" })
            remove((dir + name).c_str());
        rmdir(dir.c_str());
    }

    // env: extra NAME=value entries for the child.
    Outcome run(const std::vector<std::string>& args, const std::vector<std::string>& env = {})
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
            setenv("LD_PRELOAD", DFUSIM_LIBRARY, 1);
            // A sanitized brakka must accept the simulator ahead of its runtime.
            const char* asan = getenv("ASAN_OPTIONS");
            const std::string asanOptions =
                std::string(asan ? asan : "") + (asan ? ":" : "") + "verify_asan_link_order=0";
            setenv("ASAN_OPTIONS", asanOptions.c_str(), 1);
            setenv("DFUSIM_STATE", (dir + "/state").c_str(), 1);
            for (const std::string& e : env)
                putenv(const_cast<char*>(e.c_str()));
            std::vector<char*> argv;
            argv.push_back(const_cast<char*>(BRAKKA_PATH));
            for (const std::string& a : args)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            // A brakka that never ends is killed and shows as not exited.
            alarm(60);
            execv(BRAKKA_PATH, argv.data());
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

TEST_F(Brakka, VersionTouchesNoDevice)
{
    const Outcome o = run({ "at32uc3b0128", "version" }, { "DFUSIM_LOG=" + dir + "/log" });
    EXPECT_EQ(0, o.code);
    EXPECT_EQ("Hello World!\n", o.err);
    EXPECT_EQ("", o.out);
    EXPECT_EQ("", slurp(dir + "/log"));
}

TEST_F(Brakka, RejectedArgumentsPrintTheUsage)
{
    const std::string usage = slurp(USAGE_GOLDEN);
    ASSERT_FALSE(usage.empty());
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        { { "nosuchchip", "erase" }, "Hello World!\n" + usage },
        { {}, "Hello World!\n" + usage },
        { { "at32uc3b0128", "flash" }, "Hello World!\nflash filename is missing\n" + usage },
        { { "at32uc3b0128", "get" }, "Hello World!\n" + usage },
        { { "at32uc3b0128", "erase", "--debug=" + std::string(10000, '9') }, "Hello World!\n" + usage },
    };
    for (const auto& c : cases) {
        const Outcome o = run(c.args);
        EXPECT_EQ(1, o.code);
        EXPECT_EQ(c.err, o.err);
        EXPECT_EQ("", o.out);
    }
}

TEST_F(Brakka, MissingPedal)
{
    const struct {
        const char* name;
        std::vector<std::string> env;
    } cases[] = {
        { "none on the bus", { "DFUSIM_DEVICES=0" } },
        // One never reaches dfuIDLE, the other asks for a reset each time it shows up.
        { "stuck and resetting for ever",
          { "DFUSIM_DEVICES=2", "DFUSIM_START_STATE=dfuIDLE-stuck,appDETACH-always" } },
    };
    for (const auto& c : cases) {
        const Outcome o = run({ "at32uc3b0128", "erase" }, c.env);
        EXPECT_EQ(2, o.code) << c.name;
        EXPECT_EQ("Hello World!\n", o.err) << c.name;
    }
}

TEST_F(Brakka, StartAndResetOnAnAttachedPedal)
{
    const struct {
        const char* command;
        const char* block;
    } cases[] = { { "start", "0403010000" }, { "reset", "040300" } };
    for (const auto& c : cases) {
        remove((dir + "/log").c_str());
        const Outcome o = run({ "at32uc3b0128", c.command }, { "DFUSIM_LOG=" + dir + "/log" });
        EXPECT_EQ(0, o.code) << c.command << ": " << o.err;
        // The block went out as a download on the DFU interface, and an empty download after
        // it made the chip act (the handle then failed with the chip gone, which is no failure).
        const std::string log = slurp(dir + "/log");
        const size_t block = log.find(std::string(" ") + c.block + "\n");
        ASSERT_NE(std::string::npos, block) << c.command << "\n" << log;
        EXPECT_NE(std::string::npos, log.find(" 21 01 ", block)) << c.command << "\n" << log;
        EXPECT_TRUE(endsWith(log, " 0 0 -\n")) << c.command << "\n" << log;
    }
}

// A FIFO that nobody writes to neither hangs the flash command nor costs a running pedal its
// application: the file is read before the device is looked for.
TEST_F(Brakka, FlashFromAFifoWithoutWriter)
{
    const std::string fifo = dir + "/fifo";
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    const Outcome o = run({ "at32uc3b0128", "flash", fifo },
                          { "DFUSIM_LOG=" + dir + "/log", "DFUSIM_START_STATE=appIDLE" });
    remove(fifo.c_str());
    EXPECT_EQ(255, o.code) << o.err;
    EXPECT_EQ("Hello World!\nError parsing the line.\nmemory = NULL\n"
              "Something went wrong with creating the memory image.\n",
              o.err);
    EXPECT_EQ("", slurp(dir + "/log"));
}

TEST_F(Brakka, NegativeResultBecomesAnEightBitStatus)
{
    // The flash command fails with -1 on a file that cannot be read.
    const Outcome o = run({ "at32uc3b0128", "flash", dir + "/no-such-file.hex" });
    EXPECT_EQ(255, o.code) << o.err;
}

}  // namespace
