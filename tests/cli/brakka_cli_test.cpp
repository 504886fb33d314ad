// Runs brakka as its own process against the preloaded simulated pedal.
#include "brakka_process.h"

#include <sys/stat.h>

#include <filesystem>
#include <sstream>

namespace {

bool endsWith(const std::string& text, const std::string& suffix)
{
    return text.size() >= suffix.size() && 0 == text.compare(text.size() - suffix.size(), suffix.size(), suffix);
}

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
        { { "nosuchchip", "erase" },
          "Hello World!\nRejected target 'nosuchchip': not a target brakka knows (see the list below).\n" + usage },
        { {}, "Hello World!\n" + usage },
        { { "at32uc3b0128" }, "Hello World!\nRejected 'at32uc3b0128' alone: give a target and a command.\n" + usage },
        { { "at32uc3b0128", "bogus" },
          "Hello World!\nRejected command 'bogus': not a command brakka knows.\n" + usage },
        { { "at32uc3b0128", "flash" }, "Hello World!\nflash filename is missing\n" + usage },
        { { "at32uc3b0128", "flash", "a.hex", "b.hex" },
          "Hello World!\nRejected 'b.hex': one argument too many.\n" + usage },
        // The seconds of --wait come only after '=': a 5 apart was taken for the file.
        { { "at32uc3b0128", "flash", "--wait", "5", "fw.hex" },
          "Hello World!\nRejected '--wait 5': --wait takes its seconds only as --wait=SECONDS (give --wait=5).\n" +
              usage },
        { { "at32uc3b0128", "erase", "--wait", "12" },
          "Hello World!\nRejected '--wait 12': --wait takes its seconds only as --wait=SECONDS (give --wait=12).\n" +
              usage },
        { { "at32uc3b0128", "get" }, "Hello World!\nThe command needs a name.\n" + usage },
        { { "at32uc3b0128", "get", "colour" },
          "Hello World!\nRejected 'colour': not a name this command knows.\n" + usage },
        { { "at32uc3b0128", "setfuse", "LOCK", "-1" },
          "Hello World!\nRejected value '-1': give a whole number, 0 or more.\n" + usage },
        { { "at32uc3b0128", "dump", "--suppress-validation" },
          "Hello World!\nRejected --suppress-validation: the command does not take it.\n" + usage },
        // A long value is cut, the line stays one line.
        { { "at32uc3b0128", "erase", "--debug=" + std::string(10000, '9') },
          "Hello World!\n" + ("Rejected --debug value '" + std::string(10000, '9')).substr(0, 319) + "\n" + usage },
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
        std::string err;  // after the greeting
    } cases[] = {
        { "none on the bus", { "DFUSIM_DEVICES=0" }, "No at32uc3b0128 bootloader (03eb:2ff6) found.\n" },
        // One never reaches dfuIDLE, the other asks for a reset each time it shows up.
        { "stuck and resetting for ever",
          { "DFUSIM_DEVICES=2", "DFUSIM_START_STATE=dfuIDLE-stuck,appDETACH-always" },
          "Device 001:002 did not become idle (dfuIDLE, status OK) after 4 tries.\n" },
        { "claimed by another program", { "DFUSIM_FAULTS=claim:refuse" },
          "Device 001:002 is busy: another program has claimed it.\n" },
        { "refuses to open", { "DFUSIM_FAULTS=open:refuse" }, "Device 001:002 could not be opened.\n" },
    };
    for (const auto& c : cases) {
        for (const char* device : { "", "001:002" }) {
            std::vector<std::string> words = { "at32uc3b0128", "erase" };
            if (*device) words.insert(words.end(), { "--device", device });
            const Outcome o = run(words, c.env);
            EXPECT_EQ(2, o.code) << c.name;
            // With --device, a pedal that is not there is told as not found.
            const std::string err = (*device && c.env[0] == "DFUSIM_DEVICES=0") ? "Device 001:002 not found.\n" : c.err;
            EXPECT_EQ("Hello World!\n" + err, o.err) << c.name << " " << device;
        }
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
    EXPECT_EQ("Hello World!\nError opening the file " + fifo + ": no data within 2 s.\n"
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

// setfuse reads the fuse back: a programming message the chip took wrongly or only in part, or
// a read-back that fails, is a failure in one line, never exit 0 with another value in the fuse.
TEST_F(Brakka, SetfuseChecksTheFuseHoldsTheValue)
{
    // Transfer 3 is the programming message, 5 the read-back's selection of the fuses (see DFUSIM_LOG).
    const struct {
        const char* faults;
        int code;
        std::string err;  // after the greeting
        std::string bootprot;  // fuse bits 17..19 afterwards, as fuses.bin holds them
    } cases[] = {
        { "", 0, "", std::string("\1\0\1", 3) },
        { "3:corrupt", 255, "Fuse BOOTPROT holds 0x4 after writing 0x5: the write did not take.\n",
          std::string("\0\0\1", 3) },
        { "3:short=64", 255, "Fuse set failed.\n", std::string("\1\1\0", 3) },
        { "5:error=-5", 255, "Could not read fuse BOOTPROT back after writing it.\n", std::string("\1\0\1", 3) },
    };
    for (const auto& c : cases) {
        std::filesystem::remove_all(dir + "/state");
        const Outcome o = run({ "at32uc3b0128", "setfuse", "BOOTPROT", "5" },
                              { std::string("DFUSIM_FAULTS=") + c.faults });
        EXPECT_EQ(c.code, o.code) << c.faults;
        EXPECT_EQ("Hello World!\n" + c.err, o.err) << c.faults;
        EXPECT_EQ(c.bootprot, slurp(dir + "/state/fuses.bin").substr(17, 3)) << c.faults;
    }
}

// The diagnostic lines name source files as they are in the checkout, not where a build
// machine had them.
TEST_F(Brakka, DebugLinesNameSourceFilesFromTheCheckout)
{
    const Outcome o = run({ "at32uc3b0128", "start", "--debug=300" });
    EXPECT_EQ(0, o.code) << o.err;
    std::istringstream lines(o.err);
    std::string line;
    int named = 0;
    while (std::getline(lines, line)) {
        const size_t colon = line.find(".cpp:");
        if (std::string::npos == colon)
            continue;
        ++named;
        EXPECT_EQ(0u, line.rfind("dfu_windows/", 0)) << line;
    }
    EXPECT_GT(named, 0) << o.err;
}

}  // namespace
