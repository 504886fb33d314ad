// The engine commands end to end: argument vector in, exit code, stdout and stderr out,
// against the simulated pedal.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "debug.h"
#include "engine_run.h"
#include "hex_writer.h"
#include "portable.h"
#include "sim_pedal.h"

namespace {

// Drives the engine's commands inside the test process against one simulated chip and checks what
// they leave behind. A test sets the chip up with dfusim::configure, may then fill its memories,
// passes an argument vector to runEngine, and compares exit code, stdout and stderr with literals
// before looking at the chip's memories and transfer log. The chip is shared global state that
// outlives a run, so configure comes before any memory is filled, and two runs without a configure
// between them see the same chip. Tests of device failures run a command twice: a clean run finds
// the number of the transfer to spoil, then a freshly configured chip gets a fault at that number.
// The second run must therefore issue the same transfers up to that point.
const std::string kHello = "Hello World!\n";
// The sizes come back in expected texts: 131072 bytes of flash less the 8192 of the bootloader
// leave 122880 for the application, the size in the failed dump's message and the base of the
// usage percentages.
const char* const kPedal = "at32uc3b0128";  // AVR32, 8 KiB bootloader at the bottom, 128 KiB flash
// 16384 bytes less 4096 for the bootloader leave an application area of 12288 bytes, which is also
// the address of the first bootloader byte.
const char* const kAvr = "at90usb162";      // AVR, 4 KiB bootloader at the top, 16 KiB flash, 512 B EEPROM
const char* const k8051 = "at89c5131";      // 8051, no bootloader area, 1 KiB EEPROM

// Repeatable filler data: the same seed gives the same bytes on each run, and a shorter vector is
// a prefix of a longer one with that seed. Use different seeds for data that must be told apart
// within one test.
std::vector<uint8_t> pattern(size_t n, unsigned seed)
{
    std::vector<uint8_t> v(n);
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < n; ++i) {
        // Unsigned arithmetic wraps modulo 2^32, which is defined behaviour and part of the
        // sequence. The byte is taken from the top of x because the low bits of such a generator
        // repeat after very few steps.
        x = x * 1664525u + 1013904223u;
        v[i] = static_cast<uint8_t>(x >> 24);
    }
    return v;
}

// Copies the half-open range from..to into a string, for comparison with captured stdout. The end
// is cut to the vector's size, so the default means up to the last byte; from is not cut and must
// not lie beyond the end. With 8192 and 131072 on the pedal's flash it gives the 122880
// application bytes.
std::string bytes(const std::vector<uint8_t>& v, size_t from = 0, size_t to = std::string::npos)
{
    to = std::min(to, v.size());
    return std::string(v.begin() + static_cast<long>(from), v.begin() + static_cast<long>(to));
}

using simpedal::configFor;
using simpedal::countRequests;
using simpedal::firstTransfer;
using simpedal::isDownloadStarting;
using simpedal::isProgrammingMessage;

// Input files of the commands, in a temporary directory of this process, removed at its exit.
std::string tempDirPath()
{
    // A function-local static is built on the first call and destroyed at process exit, so all the
    // input files share one folder and nothing is created unless a test asks for a file.
    static const struct Scratch {
        std::string path = portable::makeTempDir("brakka-commands");
        ~Scratch()
        {
            // An empty path means that no folder was created, and then there is nothing to remove.
            // The /tmp fallback below is not stored in path, so it is never passed to removeTree.
            if (!path.empty()) {
                portable::removeTree(path);
            }
        }
    } dir;
    return dir.path.empty() ? std::string("/tmp") : dir.path;
}

// Writing a name again replaces the earlier file, so files needed at the same time must have
// different names. Binary mode keeps line ends as they are in text.
std::string writeTempFile(const std::string& name, const std::string& text)
{
    const std::string path = tempDirPath() + "/" + name;
    // The stream is a temporary: it is flushed and closed at the end of this statement, so the
    // content is handed over before a command opens the path.
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

// Intel HEX text for data at a 32-bit address (extended linear address records, 16-byte lines).
std::string hexFor(uint32_t address, const std::vector<uint8_t>& data)
{
    hexwriter::Writer hex;
    hex.data(address, data.data(), data.size());
    // joinHex and the truncated-file test count on this end-of-file record being the last line of
    // the text.
    hex.end();
    return hex.text();
}

bool endsWith(const std::string& text, const std::string& suffix)
{
    // The length test has to come first: with a suffix longer than the text, the subtraction would
    // wrap to a huge position and compare would throw. An empty suffix matches any text.
    return text.size() >= suffix.size() && 0 == text.compare(text.size() - suffix.size(), suffix.size(), suffix);
}

bool contains(const std::string& text, const std::string& part)
{
    return std::string::npos != text.find(part);
}

class Commands : public ::testing::Test {
protected:
    // debug_level is global to the process, and one test passes --debug 41. Resetting it on both
    // sides keeps extra debug lines out of the tests that compare stderr exactly.
    void SetUp() override { debug_level = 0; }
    void TearDown() override { debug_level = 0; }
};

// ---------------------------------------------------------------- small commands

struct TextCase {
    // Becomes part of the test's name, so it must be unique in its table and consist of letters,
    // digits and underscores; GoogleTest rejects other names.
    const char* label;
    std::string target;
    // Null leaves the target's configuration as configFor gives it.
    std::function<void(dfusim::Config&)> tune;  // before the bus comes up
    std::function<void()> prepare;              // after: fill memories
    std::vector<std::string> words;             // after the target
    int code;
    std::string out;
    // Compared as a whole, so an unexpected extra line fails the case; an empty string means that
    // the greeting is all stderr may hold.
    std::string err;                            // after "Hello World!\n"
    std::function<void()> check;                // extra checks on the simulated chip
};

// Sets the fuse bits that the getfuse cases read, with one vector element for each bit and the
// lowest bit first. LOCK takes elements 0 to 15 and BOOTPROT 17 to 19; element 16 between them is
// EPFL and stays as it was. A bootprot of 5 (binary 101) sets elements 17 and 19 and clears 18;
// higher bits of either argument are ignored.
void setLockAndBootprot(uint32_t lock, uint32_t bootprot)
{
    std::vector<uint8_t>& f = dfusim::fuses();
    for (int i = 0; i < 16; ++i) {
        f[i] = (lock >> i) & 1;
    }
    for (int i = 0; i < 3; ++i) {
        f[17 + i] = (bootprot >> i) & 1;
    }
}

// Tells whether the log holds a download whose data begins with the given bytes. firstTransfer
// returns 0 when nothing matches, so transfer numbers start at 1. It shows that a block was sent,
// not when or how often.
bool sentDownloadStarting(const std::vector<uint8_t>& prefix)
{
    return 0 != firstTransfer([&](const dfusim::LogEntry& e) { return isDownloadStarting(e, prefix); });
}

const std::vector<TextCase>& textCases()
{
    // Rows for commands the chip cannot carry out expect -1, an empty stdout and the reason on
    // stderr. Several also check that no matching download was sent, since a message alone would
    // not show that the chip was left alone. The write-protected row checks the opposite: there
    // the block has to go out, because the refusal comes from the device.
    static const std::vector<TextCase> cases = {
        { "get_bsb_needs_8051", kPedal, nullptr, nullptr, { "get", "BSB" }, -1, "",
          "Boot Status Byte requires 8051 based controller\n", nullptr },
        { "get_manufacturer", kPedal, nullptr, nullptr, { "get", "manufacturer" }, 0,
          "Manufacturer Code: 0x58 (88)\n", "", nullptr },
        { "get_quiet", kPedal, nullptr, nullptr, { "get", "product-name", "--quiet" }, 0, "0xf6 (246)\n", "",
          nullptr },
        { "get_family_avr", kAvr, nullptr, nullptr, { "get", "family" }, 0, "Family Code: 0x1e (30)\n", "",
          nullptr },
        { "get_hsb_8051", k8051, nullptr, nullptr, { "get", "HSB" }, 0, "Hardware Security Byte: 0x7b (123)\n", "",
          nullptr },
        { "get_hsb_needs_8051_on_avr", kAvr, nullptr, nullptr, { "get", "HSB" }, -1, "",
          "Hardware Security Byte requires 8051 based controller\n", nullptr },
        { "getfuse_lock_widens", kPedal, nullptr, [] { setLockAndBootprot(0x1234, 0); },
          { "getfuse", "LOCK" }, 0, "Locked regions: 0x1234 (4660)\n", "", nullptr },
        { "getfuse_quiet", kPedal, nullptr, [] { setLockAndBootprot(0, 5); },
          { "getfuse", "BOOTPROT", "--quiet" }, 0, "0x05 (5)\n", "", nullptr },
        { "getfuse_on_avr", kAvr, nullptr, nullptr, { "getfuse", "LOCK" }, -1, "",
          "target does not support fuse operation.\nError reading AVR config information.\n", nullptr },
        { "getfuse_on_8051", k8051, nullptr, nullptr, { "getfuse", "EPFL" }, -1, "",
          "target does not support fuse operation.\nError reading 8051 config information.\n", nullptr },
        { "setfuse_on_avr", kAvr, nullptr, nullptr, { "setfuse", "EPFL", "1" }, -1, "",
          "target doesn't support fuse set operation.\n",
          [] { EXPECT_FALSE(sentDownloadStarting({ 0x01 })); } },
        { "setfuse_refused_bod", kPedal, nullptr, nullptr, { "setfuse", "BODEN", "1" }, -1, "",
          "Setting BODEN can break your chip. Operation not performed.\nFuse set failed.\n", nullptr },
        { "setfuse_epfl", kPedal, nullptr, nullptr, { "setfuse", "EPFL", "1" }, 0, "", "",
          [] { EXPECT_EQ(1, dfusim::fuses()[16]); } },
        { "configure_value_out_of_range", k8051, nullptr, nullptr, { "configure", "BSB", "256" }, -1, "",
          "Value to configure must be in range 0-255.\n",
          [] { EXPECT_FALSE(sentDownloadStarting({ 0x04 })); } },
        { "configure_on_avr", kAvr, nullptr, nullptr, { "configure", "BSB", "5" }, -1, "",
          "target doesn't support configure operation.\n", nullptr },
        { "configure_write_protected", k8051, [](dfusim::Config& c) { c.writeProtected = true; }, nullptr,
          { "configure", "HSB", "127" }, -1, "", "Device is write protected.\nConfiguration set failed.\n",
          [] { EXPECT_TRUE(sentDownloadStarting({ 0x04, 0x02, 0x00, 0x7F })); } },
        { "dump_eeprom_without_eeprom", kPedal, nullptr, nullptr, { "dump-eeprom" }, -1, "",
          "Request for 0 bytes of memory failed.\n", nullptr },
        { "dump_read_protected", kPedal, [](dfusim::Config& c) { c.readProtected = true; }, nullptr,
          { "dump" }, -1, "", "The device is read protected.\nRequest for 122880 bytes of memory failed.\n",
          nullptr },
        { "erase_suppress_validation_still_checks", kPedal, nullptr, nullptr,
          { "erase", "--suppress-validation" }, 0, "", "",
          [] {
              // 0x04 0x00 0xFF starts the erase and 0x03 0x01 the blank check. Both must be in the
              // log: --suppress-validation does not skip the blank check of an erase.
              EXPECT_TRUE(sentDownloadStarting({ 0x04, 0x00, 0xFF }));
              EXPECT_TRUE(sentDownloadStarting({ 0x03, 0x01 }));
          } },
    };
    return cases;
}

// GoogleTest finds this by argument-dependent lookup and prints the label for a failing case;
// without it the struct would be dumped as raw bytes.
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.label; }

// Commands already derives from ::testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would add a second Test base.
class TextTable : public Commands, public ::testing::WithParamInterface<TextCase> {};

TEST_P(TextTable, ExitCodeAndStreams)
{
    const TextCase& c = GetParam();
    dfusim::Config config = configFor(c.target);
    // The order matters: tune edits the configuration before the chip is set up from it, and
    // prepare writes to the memories of the chip that configure has set up.
    if (c.tune) {
        c.tune(config);
    }
    dfusim::configure(config);
    if (c.prepare) {
        c.prepare();
    }
    std::vector<std::string> words = { c.target };
    words.insert(words.end(), c.words.begin(), c.words.end());

    const EngineRun run = runEngine(words);

    EXPECT_EQ(c.code, run.code);
    EXPECT_EQ(c.out, run.out);
    // The greeting is on stderr even when the command fails, so it is added here and left out of
    // the rows.
    EXPECT_EQ(kHello + c.err, run.err);
    if (c.check) {
        c.check();
    }
}

INSTANTIATE_TEST_SUITE_P(Commands, TextTable, ::testing::ValuesIn(textCases()),
                         [](const ::testing::TestParamInfo<TextCase>& info) { return info.param.label; });

TEST_F(Commands, ConfigureThenGetReadsTheByteBack)
{
    // The chip is configured once for all three runs, so the byte written by the first is still
    // there for the others. Another configure in between would break what the test shows.
    dfusim::configure(configFor(k8051));
    const EngineRun set = runEngine({ k8051, "configure", "SBV", "0x12" });
    ASSERT_EQ(0, set.code) << set.err;
    EXPECT_EQ(kHello, set.err);

    // 0x12 is 18 in decimal, and the value is printed in both forms. --quiet drops the label and
    // keeps the value.
    const EngineRun get = runEngine({ k8051, "get", "SBV", "--quiet" });
    EXPECT_EQ(0, get.code) << get.err;
    EXPECT_EQ("0x12 (18)\n", get.out);

    const EngineRun labelled = runEngine({ k8051, "get", "SBV" });
    EXPECT_EQ("Software Boot Vector: 0x12 (18)\n", labelled.out);
}

// A failed identification read is passed up after the command's own line.
TEST_F(Commands, GetPassesUpTheReadError)
{
    dfusim::configure(configFor(kPedal));
    // A rehearsal without faults, run to learn where the upload falls in the sequence of
    // transfers. Request 2 is DFU_UPLOAD, by which the device hands data to the host.
    runEngine({ kPedal, "get", "ID1" });
    const uint32_t upload = firstTransfer([](const dfusim::LogEntry& e) { return 2 == e.bRequest; });
    // Zero would mean that the command never uploaded anything, and the fault below would have no
    // transfer to hit.
    ASSERT_NE(0u, upload);

    dfusim::Config config = configFor(kPedal);
    config.faults = { { upload, dfusim::FaultKind::Error, -110 } };
    dfusim::configure(config);
    const EngineRun run = runEngine({ kPedal, "get", "ID1" });

    // The code is -5, distinct from both the -110 injected into the transfer and the -1 that other
    // failing commands return. stderr is matched at its end, so lines printed ahead of the
    // command's own message do not matter.
    EXPECT_EQ(-5, run.code);
    EXPECT_EQ("", run.out);
    EXPECT_TRUE(endsWith(run.err, "Error reading AVR32 config information.\n")) << run.err;
}

// ---------------------------------------------------------------- dumps

struct DumpCase {
    const char* label;
    std::string target;
    std::string command;
    // Returns a reference so that the test can fill the chip's own memory. The lambdas in the
    // table spell out the reference return type because a plain lambda would return a copy. It is
    // called after configure, not when the table is built.
    std::function<std::vector<uint8_t>&()> memory;
    // Stands for the bootloader area at the bottom of the pedal's flash: 8192 filler bytes and the
    // memory from 8192 to 131072 make a dump of 131072 bytes, in which each byte's position is its
    // flash offset.
    size_t fill;   // leading 0xFF bytes
    size_t from;   // first byte of the memory in the dump
    size_t to;
};

void PrintTo(const DumpCase& c, std::ostream* os) { *os << c.label; }

class DumpTable : public Commands, public ::testing::WithParamInterface<DumpCase> {};

TEST_P(DumpTable, WritesTheMemoryRawToStdout)
{
    const DumpCase& c = GetParam();
    dfusim::configure(configFor(c.target));
    std::vector<uint8_t>& memory = c.memory();
    // The replacement has the size of the old content, so the chip keeps its dimensions. The
    // bootloader area is filled too, which makes the 0xFF bytes expected there differ from what
    // the flash holds.
    memory = pattern(memory.size(), 7);

    const EngineRun run = runEngine({ c.target, c.command });

    EXPECT_EQ(0, run.code);
    EXPECT_EQ(kHello, run.err);
    const std::string expected = std::string(c.fill, '\xFF') + bytes(memory, c.from, c.to);
    // The size is checked first because a wrong length is the more telling failure. The content is
    // compared inside EXPECT_TRUE so that a mismatch does not print many kilobytes of binary data.
    ASSERT_EQ(expected.size(), run.out.size());
    EXPECT_TRUE(expected == run.out);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, DumpTable,
    ::testing::Values(
        // Bootloader at the bottom: the dump still starts at address 0, the bootloader shown erased.
        DumpCase{ "pedal_flash", kPedal, "dump", [] () -> std::vector<uint8_t>& { return dfusim::flash(); },
                  8192, 8192, 131072 },
        // Bootloader at the top: exactly the application area.
        DumpCase{ "avr_flash", kAvr, "dump", [] () -> std::vector<uint8_t>& { return dfusim::flash(); }, 0, 0,
                  12288 },
        DumpCase{ "avr_eeprom", kAvr, "dump-eeprom",
                  [] () -> std::vector<uint8_t>& { return dfusim::eeprom(); }, 0, 0, 512 },
        DumpCase{ "pedal_user_page", kPedal, "dump-user",
                  [] () -> std::vector<uint8_t>& { return dfusim::userPage(); }, 0, 0, 512 }),
    [](const ::testing::TestParamInfo<DumpCase>& info) { return info.param.label; });

// A reply shorter than asked must not end up in a dump as if it were the memory.
TEST_F(Commands, DumpFailsOnAShortUpload)
{
    dfusim::configure(configFor(kPedal));
    // The clean run locates the first upload of the dump; the second run gets a short reply at
    // that same transfer.
    runEngine({ kPedal, "dump" });
    const uint32_t upload = firstTransfer([](const dfusim::LogEntry& e) { return 2 == e.bRequest; });
    ASSERT_NE(0u, upload);

    dfusim::Config config = configFor(kPedal);
    config.faults = { { upload, dfusim::FaultKind::ShortReply, 100 } };
    dfusim::configure(config);
    const EngineRun run = runEngine({ kPedal, "dump" });

    EXPECT_NE(0, run.code);
    // Nothing may reach stdout, not even the bytes that did arrive: whoever redirects the output
    // to a file would otherwise keep a partial image.
    EXPECT_EQ("", run.out);
    EXPECT_TRUE(endsWith(run.err, "Request for 122880 bytes of memory failed.\n")) << run.err;
}

// Output that cannot be delivered is a failure, not a dump.
TEST_F(Commands, LostOutputFails)
{
    // /dev/full accepts being opened but fails writes with a no-space error, so the device side of
    // the command succeeds and only the delivery of its output goes wrong.
    for (const char* command : { "dump", "dump-user" }) {
        SCOPED_TRACE(command);
        dfusim::configure(configFor(kPedal));
        const EngineRun run = runEngine({ kPedal, command }, "/dev/full");
        EXPECT_EQ(-1, run.code);
        EXPECT_EQ(kHello + "Error writing to standard output.\n", run.err);
    }
    dfusim::configure(configFor(kPedal));
    const EngineRun get = runEngine({ kPedal, "get", "manufacturer" }, "/dev/full");
    EXPECT_EQ(-1, get.code);
    EXPECT_EQ(kHello + "Error writing to standard output.\n", get.err);
}

// Lost output fails that command only: later commands in the same process print as usual.
TEST_F(Commands, LostOutputDoesNotStick)
{
    dfusim::configure(configFor(kPedal));
    // Three commands with different kinds of output, labelled text and raw bytes. Each loses its
    // output once and is then followed by all three, itself included, which gives nine pairs.
    const std::vector<std::vector<std::string>> commands = {
        { kPedal, "get", "manufacturer" },
        { kPedal, "getfuse", "EPFL" },
        { kPedal, "dump-user" },
    };
    for (const std::vector<std::string>& lost : commands) {
        // The run must really fail here, or the runs after it would show nothing about recovery.
        // An error state left on the shared output stream would make them fail as well.
        ASSERT_EQ(-1, runEngine(lost, "/dev/full").code) << lost[1];
        for (const std::vector<std::string>& next : commands) {
            const EngineRun run = runEngine(next);
            EXPECT_EQ(0, run.code) << lost[1] << " then " << next[1] << ": " << run.err;
            EXPECT_EQ(kHello, run.err) << lost[1] << " then " << next[1];
            EXPECT_FALSE(run.out.empty()) << lost[1] << " then " << next[1];
        }
    }
    // The loop asks only that there is some output; this last run compares the whole text.
    const EngineRun get = runEngine({ kPedal, "get", "manufacturer" });
    EXPECT_EQ("Manufacturer Code: 0x58 (88)\n", get.out);
}

// ---------------------------------------------------------------- erase

TEST_F(Commands, EraseThenDumpShowsAnErasedApplication)
{
    dfusim::configure(configFor(kPedal));
    // Covers the whole flash, bootloader area included, so that both the erased part and the
    // surviving part can be recognised afterwards.
    const std::vector<uint8_t> before = pattern(131072, 3);
    dfusim::flash() = before;

    const EngineRun erase = runEngine({ kPedal, "erase" });
    ASSERT_EQ(0, erase.code) << erase.err;
    EXPECT_EQ(kHello, erase.err);
    EXPECT_EQ("", erase.out);
    EXPECT_TRUE(sentDownloadStarting({ 0x03, 0x01 })) << "no blank check";

    const EngineRun dump = runEngine({ kPedal, "dump" });
    ASSERT_EQ(0, dump.code) << dump.err;
    // The dump shows the first 8192 bytes as 0xFF whatever the bootloader area holds, so it cannot
    // tell whether the bootloader survived. That is why the next check looks at the simulated
    // flash itself.
    EXPECT_TRUE(std::string(131072, '\xFF') == dump.out);
    // The bootloader survives an erase.
    EXPECT_TRUE(std::equal(before.begin(), before.begin() + 8192, dfusim::flash().begin()));
}

// The device's own status is the exit code when the erase or the blank check fails, and the
// failed step is told with the bootloader's status.
TEST_F(Commands, EraseReturnsTheDeviceStatus)
{
    // The fault hits the block that starts the step. With StatusNotOk, value is the DFU status the
    // device reports, 4 for errERASE and 5 for errCHECK_ERASED, and it returns unchanged as the
    // exit code. With Error, value is the result of the failed transfer; no status was obtained,
    // and the code is -2 for both steps.
    struct Case {
        std::vector<uint8_t> block;
        dfusim::FaultKind kind;
        int value;
        int code;
        std::string err;
    };
    const std::vector<Case> cases = {
        { { 0x04, 0x00, 0xFF }, dfusim::FaultKind::StatusNotOk, 4, 4,
          "Erase failed: the bootloader reports errERASE.\n" },
        { { 0x03, 0x01 }, dfusim::FaultKind::StatusNotOk, 5, 5,
          "Blank check failed: the bootloader reports errCHECK_ERASED.\n" },
        { { 0x04, 0x00, 0xFF }, dfusim::FaultKind::Error, -5, -2,
          "Erase failed: no status from the bootloader.\n" },
        { { 0x03, 0x01 }, dfusim::FaultKind::Error, -5, -2,
          "Blank check failed: no status from the bootloader.\n" },
    };
    for (const Case& c : cases) {
        dfusim::configure(configFor(kPedal));
        runEngine({ kPedal, "erase" });
        // Matching on the step's opening bytes picks the erase or the blank check out of the same
        // command, so one loop serves both.
        const uint32_t at = firstTransfer([&](const dfusim::LogEntry& e) { return isDownloadStarting(e, c.block); });
        ASSERT_NE(0u, at);

        dfusim::Config config = configFor(kPedal);
        config.faults = { { at, c.kind, c.value } };
        dfusim::configure(config);
        const EngineRun run = runEngine({ kPedal, "erase" });
        EXPECT_EQ(c.code, run.code) << run.err;
        EXPECT_EQ(kHello + c.err, run.err);
    }
}

// A status request that fails in transport is asked again, as for a chip still busy erasing;
// when none gets through, the transfer's error is told, not a status the bootloader never sent.
TEST_F(Commands, EraseStatusThatCannotBeRead)
{
    struct Case {
        const char* label;
        std::string target;
        std::vector<uint8_t> block;
        // Number of transfers in a row that fail directly after the block. Losing one is made good
        // by the next poll, with exit code 0 and no message; losing 10 for the erase or 20 for the
        // blank check uses up the tries, and the code is 14.
        int failedPolls;
        int code;
        std::string err;
    };
    // A time-out as the platform's libusb reports it: -ETIMEDOUT on Linux, its own 116 from
    // libusb-win32.
#ifdef _WIN32
    const int kTimedOut = -116;
#else
    const int kTimedOut = -ETIMEDOUT;
#endif
    const std::vector<Case> cases = {
        { "one erase poll lost", kPedal, { 0x04, 0x00, 0xFF }, 1, 0, "" },
        { "every erase poll lost", kPedal, { 0x04, 0x00, 0xFF }, 10, 14,
          "Erase failed: its status could not be read after 10 tries: Connection timed out.\n" },
        // One blank check request on the small chip, then its polls.
        { "every blank check poll lost", kAvr, { 0x03, 0x01 }, 20, 14,
          "Blank check failed: its status could not be read after 20 tries: Connection timed out.\n" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        dfusim::configure(configFor(c.target));
        runEngine({ c.target, "erase" });
        const uint32_t at = firstTransfer([&](const dfusim::LogEntry& e) { return isDownloadStarting(e, c.block); });
        ASSERT_NE(0u, at);

        dfusim::Config config = configFor(c.target);
        // Counting starts at 1 because the block itself, transfer number at, must go through. For
        // the erase with ten lost polls, transfers at + 1 to at + 10 fail. This relies on the
        // polls following the block with no other transfer between them.
        for (int i = 1; i <= c.failedPolls; ++i) {
            config.faults.push_back({ at + static_cast<uint32_t>(i), dfusim::FaultKind::Error, kTimedOut });
        }
        dfusim::configure(config);
        const EngineRun run = runEngine({ c.target, "erase" });
        EXPECT_EQ(c.code, run.code) << run.err;
        EXPECT_EQ(kHello + c.err, run.err);
    }
}

// ---------------------------------------------------------------- flash

struct PedalImage {
    // 16 bytes at the start of the flash and 3000 from offset 8192, 3016 in all. The first part is
    // what makes the overlap check react to this file.
    std::vector<uint8_t> boot = pattern(16, 11);     // inside the bootloader area
    std::vector<uint8_t> app = pattern(3000, 12);    // from the first application byte
};

// Two upper-case digits, high half first: 0x5A gives 5 and 10, hence "5A". It builds the expected
// text where a message quotes a byte of generated data.
std::string hexByte(const uint8_t value)
{
    static const char digits[] = "0123456789ABCDEF";
    return { digits[value >> 4], digits[value & 0xF] };
}

// Two images in one file: drop the end-of-file record of the first.
std::string joinHex(const std::string& first, const std::string& second)
{
    // Cuts 12 characters, the length of the end-of-file record with its newline, without checking
    // what they are, so first must end with that record. Left in place, it would end the file
    // before the second image. The result ends with the record of second, so calls can be nested.
    return first.substr(0, first.size() - std::string(":00000001FF\n").size()) + second;
}

std::string pedalHexFile(const PedalImage& image)
{
    // 0x80000000 is the flash's base on this chip, and 0x80002000 lies 8192 bytes above it, the
    // first byte after the bootloader.
    return writeTempFile("pedal.hex", joinHex(hexFor(0x80000000, image.boot), hexFor(0x80002000, image.app)));
}

struct FlashCase {
    const char* label;
    std::vector<std::string> options;
    int code;
    std::vector<std::string> present;  // in stderr
    std::vector<std::string> absent;
    std::string tail;                  // stderr ends with
    // True when the application bytes must be in the flash afterwards; false when the flash must
    // be unchanged and no programming message sent.
    bool programmed;
    // Whether an upload is expected. It is separate from programmed because --suppress-validation
    // programs without reading back.
    bool readBack;
};

void PrintTo(const FlashCase& c, std::ostream* os) { *os << c.label; }

class FlashTable : public Commands, public ::testing::WithParamInterface<FlashCase> {};

TEST_P(FlashTable, BootloaderGuardValidationAndUsage)
{
    const FlashCase& c = GetParam();
    dfusim::configure(configFor(kPedal));
    // A copy taken before the run, whereas after, further down, is a reference to the chip's live
    // flash and shows what the command did.
    const std::vector<uint8_t> before = dfusim::flash();
    const PedalImage image;
    const std::string file = pedalHexFile(image);

    std::vector<std::string> words = { kPedal, "flash" };
    words.insert(words.end(), c.options.begin(), c.options.end());
    words.push_back(file);
    const EngineRun run = runEngine(words);

    EXPECT_EQ(c.code, run.code) << run.err;
    EXPECT_EQ("", run.out);
    for (const std::string& s : c.present) {
        EXPECT_TRUE(contains(run.err, s)) << s << " missing from\n" << run.err;
    }
    for (const std::string& s : c.absent) {
        EXPECT_FALSE(contains(run.err, s)) << s << " unexpected in\n" << run.err;
    }
    EXPECT_TRUE(endsWith(run.err, c.tail)) << run.err;

    const std::vector<uint8_t>& after = dfusim::flash();
    // The bootloader area is never written.
    EXPECT_TRUE(std::equal(before.begin(), before.begin() + 8192, after.begin()));
    if (c.programmed) {
        EXPECT_TRUE(std::equal(image.app.begin(), image.app.end(), after.begin() + 8192));
    } else {
        EXPECT_TRUE(before == after);
        // Equal contents alone would not notice a write that happened to store the same values, so
        // the log must be free of programming messages too.
        EXPECT_EQ(0u, firstTransfer(isProgrammingMessage));
    }
    // Request 2 is the upload, so the count tells whether validation really read the device,
    // independently of the "Validating..." line.
    EXPECT_EQ(c.readBack, countRequests(2) > 0);
}

// 16 + 3000 = 3016 bytes of 122880 are 2.45 percent. The 16 bytes dropped from the bootloader area
// are counted as well.
const std::string kUsage = "3016 bytes used (2.45%)\n";
const std::string kOverlap = "Bootloader and code overlap.\nUse --suppress-bootloader-mem to ignore\n";

// Without an option the image is refused because of its 16 bytes in the bootloader area, before
// validation is even announced. --quiet removes the usage line but neither the validation nor its
// message, so "Validating..." becomes the last line.
INSTANTIATE_TEST_SUITE_P(
    Commands, FlashTable,
    ::testing::Values(
        FlashCase{ "overlap_refused", {}, -1, {}, { "Validating...\n" }, kOverlap, false, false },
        FlashCase{ "overlap_dropped", { "--suppress-bootloader-mem" }, 0, { "Validating...\n" }, { kOverlap },
                   kUsage, true, true },
        FlashCase{ "quiet", { "--suppress-bootloader-mem", "--quiet" }, 0, { "Validating...\n" },
                   { "bytes used" }, "Validating...\n", true, true },
        FlashCase{ "suppress_validation", { "--suppress-validation", "--suppress-bootloader-mem" }, 0, {},
                   { "Validating...\n" }, kUsage, true, false }),
    [](const ::testing::TestParamInfo<FlashCase>& info) { return info.param.label; });

// A byte the device got wrong fails validation, whatever its value, 0xFF included.
TEST_F(Commands, ValidationCatchesACorruptedByte)
{
    // 0xFF is the value that erased flash holds too, so a comparison that skipped such bytes would
    // miss the corruption; 0x00 and 0x5A are the ordinary cases.
    for (const uint8_t first : { 0x00, 0x5A, 0xFF }) {
        SCOPED_TRACE(static_cast<int>(first));
        std::vector<uint8_t> app = pattern(600, 21);
        // The injected fault changes the first byte of the programmed block, so the value under
        // test has to stand at the start of the image.
        app[0] = first;
        const std::string file = writeTempFile("corrupt.hex", hexFor(0x80002000, app));

        dfusim::configure(configFor(kPedal));
        runEngine({ kPedal, "flash", file });
        const uint32_t block = firstTransfer(isProgrammingMessage);
        ASSERT_NE(0u, block);

        dfusim::Config config = configFor(kPedal);
        config.faults = { { block, dfusim::FaultKind::CorruptFlash, 0 } };
        dfusim::configure(config);
        // The line naming the location is looked for at debug level 41. More lines come with that
        // level, so the checks below search stderr instead of comparing all of it.
        const EngineRun run = runEngine({ kPedal, "flash", "--debug", "41", file });

        EXPECT_EQ(-1, run.code);
        // The fault flips the lowest bit: 0x00 is stored as 0x01, 0x5A as 0x5B and 0xFF as 0xFE.
        // Finding that in the flash shows that the fault took effect before the message is judged.
        EXPECT_EQ(static_cast<uint8_t>(first ^ 1), dfusim::flash()[8192]);
        char detail[96];
        // The location counts from the start of the application, so flash offset 8192 is reported
        // as 0. The intended value stands first and the one read back second.
        snprintf(detail, sizeof detail, "Image did not validate at location: 0 (%02x != %02x)\n", first, first ^ 1);
        EXPECT_TRUE(contains(run.err, detail)) << run.err;
        EXPECT_TRUE(endsWith(run.err, "Image did not validate.\n")) << run.err;
    }
}

// Validation reads back the 1 KB blocks that hold image data and no others.
TEST_F(Commands, ValidationReadsOnlyBlocksWithData)
{
    // Ten bytes across the boundary at 0x2400, and one byte in the second 64 KB page.
    const std::string file = writeTempFile(
        "sparse.hex", joinHex(hexFor(0x800023FA, pattern(10, 1)), hexFor(0x80010005, pattern(1, 2))));
    dfusim::configure(configFor(kPedal));
    const EngineRun run = runEngine({ kPedal, "flash", file });
    ASSERT_EQ(0, run.code) << run.err;

    std::vector<std::vector<uint8_t>> reads;
    size_t uploaded = 0;
    for (const dfusim::LogEntry& e : dfusim::transferLog()) {
        // 0x03 0x00 opens a read request; the four bytes after it are the first and the last
        // address, high byte first and both inclusive. 0x20 0x00 0x23 0xFF thus asks for 0x2000 to
        // 0x23FF, 1024 bytes.
        if (isDownloadStarting(e, { 0x03, 0x00 })) {
            reads.push_back(e.data);
        }
        if (2 == e.bRequest) {
            // Adds up the lengths the host asked for, so a read beyond the announced ranges would
            // show in the total.
            uploaded += e.wLength;
        }
    }
    // The ten bytes run from 0x23FA to 0x2403, six in the first block and four in the second. The
    // byte at 0x10005 has offset 5 in page 1, hence a range starting at 0 again: the addresses
    // here have 16 bits and do not name the page.
    const std::vector<std::vector<uint8_t>> expected = {
        { 0x03, 0x00, 0x20, 0x00, 0x23, 0xFF },
        { 0x03, 0x00, 0x24, 0x00, 0x27, 0xFF },
        { 0x03, 0x00, 0x00, 0x00, 0x03, 0xFF },  // in page 1
    };
    EXPECT_EQ(expected, reads);
    EXPECT_EQ(3u * 1024u, uploaded);
}

// Failures of the device while programming or reading back end the command with -1.
TEST_F(Commands, FlashFailsWithTheDevice)
{
    struct Case {
        const char* label;
        // Picks the transfer to spoil, from the log of a clean run: the first programming message,
        // or the first upload of the read-back.
        std::function<bool(const dfusim::LogEntry&)> where;
        dfusim::FaultKind kind;
        int value;
        std::string tail;
    };
    const std::vector<Case> cases = {
        // A stall alone does not say why: the device's status (errSTALLEDPKT here) is no
        // write protection.
        { "stalled block", isProgrammingMessage, dfusim::FaultKind::Stall, 0, "Error while flashing.\n" },
        { "failed read-back", [](const dfusim::LogEntry& e) { return 2 == e.bRequest; }, dfusim::FaultKind::Error,
          -110, "Error while validating.\n" },
        { "short read-back", [](const dfusim::LogEntry& e) { return 2 == e.bRequest; },
          dfusim::FaultKind::ShortReply, 10, "Error while validating.\n" },
    };
    const std::string file = writeTempFile("device.hex", hexFor(0x80002000, pattern(2048, 5)));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        dfusim::configure(configFor(kPedal));
        runEngine({ kPedal, "flash", file });
        const uint32_t at = firstTransfer(c.where);
        ASSERT_NE(0u, at);

        dfusim::Config config = configFor(kPedal);
        config.faults = { { at, c.kind, c.value } };
        dfusim::configure(config);
        const EngineRun run = runEngine({ kPedal, "flash", file });
        EXPECT_EQ(-1, run.code);
        EXPECT_TRUE(endsWith(run.err, c.tail)) << run.err;
        // A failed run must not end with the usage summary, which would read like success, nor put
        // the blame on write protection, which none of these faults involves.
        EXPECT_FALSE(contains(run.err, "bytes used")) << run.err;
        EXPECT_FALSE(contains(run.err, "write protected")) << run.err;
    }
}

// The usage line counts every data byte of the file, also the ones that are never programmed:
// bytes ahead of the first address record land in the bootloader area and are dropped, and
// user-page bytes are skipped by the reader.
TEST_F(Commands, UsageCountsEveryDataByteOfTheFile)
{
    // 0x17F8 is below 0x2000 and so inside the bootloader area. Cutting the leading address record
    // makes these 8 bytes the first line of the file, ahead of any record that sets an upper
    // address.
    const std::string early = hexFor(0x17F8, pattern(8, 1)).substr(std::string(":020000040000FA\n").size());
    const std::string file = writeTempFile(
        "usage.hex", joinHex(joinHex(early, hexFor(0x80002000, pattern(100, 2))), hexFor(0x80800000, pattern(4, 3))));
    dfusim::configure(configFor(kPedal));
    const EngineRun run = runEngine({ kPedal, "flash", "--suppress-bootloader-mem", file });
    EXPECT_EQ(0, run.code) << run.err;
    // 8 + 100 + 4 = 112 bytes, 0.09 percent of 122880, although just the 100 application bytes are
    // programmed.
    EXPECT_TRUE(endsWith(run.err, "Validating...\n112 bytes used (0.09%)\n")) << run.err;
    EXPECT_TRUE(contains(run.err, "Left out 4 bytes for the user page (0x80800000); flash-user programs them.\n"))
        << run.err;
}

// flash-user puts the bytes where the file puts them, from 0 or at the user page's own base,
// and keeps what the chip holds in the bytes the file leaves out; a file with data elsewhere
// is refused before the device is touched.
TEST_F(Commands, FlashUserPageKeepsWhatTheFileLeavesOut)
{
    const std::vector<uint8_t> calibration = pattern(512, 21);
    const std::vector<uint8_t> head = pattern(16, 22);
    const std::vector<uint8_t> tail = pattern(4, 23);
    // The expected page is the old content with 16 bytes replaced at the start and the last four,
    // 0x1FC to 0x1FF, at the end. The gap between them proves that bytes missing from the file are
    // neither erased nor filled.
    std::vector<uint8_t> want = calibration;
    std::copy(head.begin(), head.end(), want.begin());
    std::copy(tail.begin(), tail.end(), want.begin() + 0x1FC);
    struct Case {
        const char* label;
        uint32_t base;
    };
    for (const Case& c : { Case{ "from zero", 0 }, Case{ "at the page's base", 0x80800000u } }) {
        SCOPED_TRACE(c.label);
        const std::string file =
            writeTempFile("user.hex", joinHex(hexFor(c.base, head), hexFor(c.base + 0x1FC, tail)));
        dfusim::configure(configFor(kPedal));
        // Has to follow configure, so that the page holds these bytes when the command reads it.
        dfusim::userPage() = calibration;
        const EngineRun run = runEngine({ kPedal, "flash-user", file });
        EXPECT_EQ(0, run.code) << run.err;
        // 16 + 4 = 20 bytes of the 512-byte page are 3.91 percent; the bytes kept from the chip
        // are not counted.
        EXPECT_TRUE(endsWith(run.err, "Validating...\n20 bytes used (3.91%)\n")) << run.err;
        EXPECT_TRUE(want == dfusim::userPage());
    }

    const std::string mixed = writeTempFile(
        "mixed.hex", joinHex(hexFor(0x80002000, pattern(64, 24)), hexFor(0x80800000, head)));
    dfusim::Config config = configFor(kPedal);
    // The pedal starts in its application, so even switching it to the bootloader would take a
    // transfer. The empty log below then shows that the file was refused with no contact at all.
    config.startState = dfusim::StartState::AppIdle;
    dfusim::configure(config);
    dfusim::userPage() = calibration;
    const EngineRun refused = runEngine({ kPedal, "flash-user", mixed });
    EXPECT_EQ(-1, refused.code);
    EXPECT_TRUE(contains(refused.err, " puts data at 0x80002000, outside the user page (0x80800000-0x808001FF, "
                                      "or 0x0-0x1FF): flash-user programs the user page alone.\n"))
        << refused.err;
    EXPECT_TRUE(dfusim::transferLog().empty());
    EXPECT_TRUE(calibration == dfusim::userPage());

    // A page that cannot be read first is not written at all.
    const std::string part = writeTempFile("part.hex", hexFor(0, head));
    // The file covers 16 of 512 bytes, so the page has to be read before it can be written back
    // whole. Read protection makes that step fail, and going on would lose the other 496 bytes.
    config = configFor(kPedal);
    config.readProtected = true;
    dfusim::configure(config);
    dfusim::userPage() = calibration;
    const EngineRun unread = runEngine({ kPedal, "flash-user", part });
    EXPECT_EQ(-1, unread.code);
    EXPECT_TRUE(endsWith(unread.err, "Could not read the user page to keep the bytes the file leaves out; "
                                     "nothing was written.\n"))
        << unread.err;
    EXPECT_EQ(0u, firstTransfer(isProgrammingMessage));
    EXPECT_TRUE(calibration == dfusim::userPage());
}

TEST_F(Commands, FlashWithoutDataStillValidates)
{
    dfusim::configure(configFor(kPedal));
    // Valid Intel HEX with nothing but an end-of-file record. It counts as success: validation
    // passes over no data and no programming message is sent.
    const std::string file = writeTempFile("empty.hex", ":00000001FF\n");
    const EngineRun run = runEngine({ kPedal, "flash", file });
    EXPECT_EQ(0, run.code) << run.err;
    EXPECT_TRUE(endsWith(run.err, "Validating...\n0 bytes used (0.00%)\n")) << run.err;
    EXPECT_EQ(0u, firstTransfer(isProgrammingMessage));
}

// flash-eeprom and flash-user program their own memories and read them back.
TEST_F(Commands, EepromAndUserPage)
{
    // 512 bytes fill either memory completely, which gives the 100 percent below and leaves no old
    // byte to be kept in the user page.
    const std::vector<uint8_t> data = pattern(512, 9);
    const std::string file = writeTempFile("small.hex", hexFor(0, data));
    struct Case {
        std::string target;
        std::string command;
        std::function<std::vector<uint8_t>&()> memory;
    };
    const std::vector<Case> cases = {
        { kAvr, "flash-eeprom", [] () -> std::vector<uint8_t>& { return dfusim::eeprom(); } },
        { kPedal, "flash-user", [] () -> std::vector<uint8_t>& { return dfusim::userPage(); } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        dfusim::configure(configFor(c.target));
        const EngineRun run = runEngine({ c.target, c.command, file });
        EXPECT_EQ(0, run.code) << run.err;
        EXPECT_TRUE(endsWith(run.err, "Validating...\n512 bytes used (100.00%)\n")) << run.err;
        EXPECT_TRUE(data == c.memory());
    }
}

TEST_F(Commands, FlashEepromWithoutEepromTouchesNothing)
{
    dfusim::configure(configFor(kPedal));
    const std::string file = writeTempFile("eeprom.hex", hexFor(0, pattern(16, 1)));
    const EngineRun run = runEngine({ kPedal, "flash-eeprom", file });
    EXPECT_EQ(-1, run.code);
    // The command fails at building the image, because the pedal has no EEPROM to size it for; the
    // log check confirms that nothing was programmed.
    EXPECT_TRUE(endsWith(run.err, "Something went wrong with creating the memory image.\n")) << run.err;
    EXPECT_EQ(0u, firstTransfer(isProgrammingMessage));
}

// The file is read and checked before the device is touched: a pedal running its application
// is neither detached nor claimed for a file that cannot be flashed.
TEST_F(Commands, FlashInputCheckedBeforeTheDevice)
{
    // Six lines: an address record, four data lines of 16 bytes and the end-of-file record. The
    // line numbers in the expected messages below depend on this layout.
    const std::string good = hexFor(0x80002000, pattern(64, 7));
    struct Case {
        const char* label;
        std::string command;
        std::string file;
        std::string tail;
    };
    const std::string imageFailed = "Something went wrong with creating the memory image.\n";
    const std::vector<Case> cases = {
        { "missing file", "flash", tempDirPath() + "/no-such.hex",
          "Error opening the file " + tempDirPath() + "/no-such.hex: No such file or directory.\n" + imageFailed },
        { "no end-of-file record", "flash",
          writeTempFile("truncated.hex", good.substr(0, good.size() - std::string(":00000001FF\n").size())),
          "Error parsing line 6 of " + tempDirPath() +
              "/truncated.hex: the file ends before its end-of-file record.\nmemory = NULL\n" + imageFailed },
        { "bad checksum", "flash-user", writeTempFile("checksum.hex", ":0100000001FF\n:00000001FF\n"),
          "Error parsing line 1 of " + tempDirPath() + "/checksum.hex: wrong checksum.\nmemory = NULL\n" +
              imageFailed },
        { "bootloader overlap", "flash", writeTempFile("overlap.hex", hexFor(0x80000000, pattern(4, 1))), kOverlap },
        { "no EEPROM", "flash-eeprom", writeTempFile("eeprom.hex", hexFor(0, pattern(4, 1))),
          "Invalid filename or max_size.\n" + imageFailed },
        // Which of two values a byte should get is not for brakka to guess.
        { "a byte defined twice", "flash",
          writeTempFile("twice.hex", joinHex(good, hexFor(0x80002010, { 0x5A }))),
          "Line 7 of " + tempDirPath() + "/twice.hex puts 0x5A at 0x80002010, where the file already put 0x" +
              hexByte(pattern(64, 7)[0x10]) + ": it defines that byte twice.\nmemory = NULL\n" + imageFailed },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        dfusim::Config config = configFor(kPedal);
        // Starting in the application makes contact visible: the log must stay empty, and the
        // pedal must still be running its application afterwards.
        config.startState = dfusim::StartState::AppIdle;
        dfusim::configure(config);
        const EngineRun run = runEngine({ kPedal, c.command, c.file });
        EXPECT_EQ(-1, run.code);
        EXPECT_TRUE(endsWith(run.err, c.tail)) << run.err;
        EXPECT_TRUE(dfusim::transferLog().empty());
        EXPECT_TRUE(dfusim::runningApplication());
    }
}

// A linker's AVR32 file carries RAM contents below the flash (0x80000000); they are left out in
// one line wherever they stand in the file, and never land on flash offsets. A file with no
// data at the chip's addresses is taken from the flash's start.
TEST_F(Commands, Avr32DataBelowTheFlashIsLeftOut)
{
    const std::vector<uint8_t> app = pattern(64, 31);
    // The range from 0x2008 to 0x2037 is chosen to collide: taken as flash offsets, these zeros
    // would overwrite bytes 8 to 55 of the application at 0x2000.
    const std::vector<uint8_t> ram(48, 0);
    const std::string atChip = hexFor(0x80002000, app);
    const std::string inRam = hexFor(0x2008, ram);
    const std::string leftOut = "Left out 48 bytes below the flash (0x00002008-0x00002037); the flash starts at "
                                "0x80000000.\n";
    struct Case {
        const char* label;
        std::string text;
        std::string line;  // the left-out line, or none
    };
    // The first two cases differ only in the order of the parts, and both must leave the RAM bytes
    // out. The third has no data at chip addresses, so its 0x2000 is taken as a flash offset and
    // nothing is reported.
    for (const Case& c : { Case{ "RAM first", joinHex(inRam, atChip), leftOut },
                           Case{ "RAM last", joinHex(atChip, inRam), leftOut },
                           Case{ "flash offsets alone", hexFor(0x2000, app), "" } }) {
        SCOPED_TRACE(c.label);
        dfusim::configure(configFor(kPedal));
        const EngineRun run = runEngine({ kPedal, "flash", writeTempFile("ram.hex", c.text) });
        EXPECT_EQ(0, run.code) << run.err;
        if (c.line.empty())
            EXPECT_FALSE(contains(run.err, "Left out")) << run.err;
        else
            EXPECT_TRUE(contains(run.err, "failure = 0\n" + c.line + "Validating...\n")) << run.err;
        // The application must be intact at offset 0x2000, its 64 bytes ending at 0x203F, and the
        // flash from 0x2040 on must still be erased, so the dropped bytes did not land further up
        // either.
        EXPECT_TRUE(std::equal(app.begin(), app.end(), dfusim::flash().begin() + 0x2000));
        EXPECT_TRUE(std::all_of(dfusim::flash().begin() + 0x2040, dfusim::flash().end(),
                                [](uint8_t b) { return 0xFF == b; }));
    }
}

// 8051 and AVR have nothing at 0x80000000: data there is outside the chip, not folded onto
// the flash's first bytes.
TEST_F(Commands, DataAboveTheChipIsNotFolded)
{
    for (const char* target : { kAvr, k8051 }) {
        SCOPED_TRACE(target);
        dfusim::configure(configFor(target));
        const std::vector<uint8_t> before = dfusim::flash();
        // 0x80000010 is 2147483664, the address quoted in the message. Folded onto the flash it
        // would become offset 0x10, which the comparison with the old contents would reveal.
        const EngineRun run =
            runEngine({ target, "flash", writeTempFile("high.hex", hexFor(0x80000010, pattern(4, 9))) });
        EXPECT_EQ(-1, run.code);
        EXPECT_TRUE(contains(run.err, "Address error. address = 2147483664 >= max_size = ")) << run.err;
        EXPECT_TRUE(dfusim::transferLog().empty());
        EXPECT_EQ(before, dfusim::flash());
    }
}

// With the bootloader at the top, data above the application area is refused or dropped too.
TEST_F(Commands, AvrBootloaderAtTheTop)
{
    const std::vector<uint8_t> app = pattern(100, 4);
    // 12288 is the first byte of the bootloader at the top, so its four bytes alone cause the
    // overlap; the 100 bytes at 0 are ordinary application data.
    const std::string file = writeTempFile("avr.hex", joinHex(hexFor(0, app), hexFor(12288, pattern(4, 2))));
    dfusim::configure(configFor(kAvr));
    const std::vector<uint8_t> before = dfusim::flash();

    const EngineRun refused = runEngine({ kAvr, "flash", file });
    EXPECT_EQ(-1, refused.code);
    EXPECT_TRUE(endsWith(refused.err, kOverlap)) << refused.err;

    // Same file and same chip, with no configure in between: the option alone turns the refusal
    // into success. The upper 4096 bytes must still match the copy taken before both runs.
    const EngineRun dropped = runEngine({ kAvr, "flash", "--suppress-bootloader-mem", file });
    EXPECT_EQ(0, dropped.code) << dropped.err;
    EXPECT_TRUE(std::equal(app.begin(), app.end(), dfusim::flash().begin()));
    EXPECT_TRUE(std::equal(before.begin() + 12288, before.end(), dfusim::flash().begin() + 12288));
}

}  // namespace
