// The command line in the field: --help and --version, listing and choosing pedals, waiting
// for one, the progress line on a terminal, and a pedal the user may not open.
#include "brakka_process.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "hex_writer.h"

namespace {

// The names stand in the order --list prints them. They share the id 03eb:2ff6, so a single pedal
// is listed with all ten.
const std::string uc3bTargets = "at32uc3b064 at32uc3b164 at32uc3b0128 at32uc3b1128 at32uc3b0256 at32uc3b1256 "
                                "at32uc3b0256es at32uc3b1256es at32uc3b0512 at32uc3b1512";

// An Intel HEX file with these bytes from a 16-bit address. (An extended address record
// would make the reader print its findings, which are not what these tests look at.)
std::string hexText(const uint16_t address, const std::vector<uint8_t>& bytes)
{
    hexwriter::Writer hex;
    // Records hold at most 16 bytes: 20 bytes at 0x2000 give one record of 16 there and one of 4
    // at 0x2010. The cast wraps past 0xFFFF, so the data has to end within the first 64 KB.
    for (size_t i = 0; i < bytes.size(); i += 16)
        hex.record(0, static_cast<uint16_t>(address + i), bytes.data() + i, std::min<size_t>(16, bytes.size() - i));
    hex.end();
    return hex.text();
}

// Sixteen bytes at the start of the pedal's application area (flash offset 0x2000).
const std::vector<uint8_t> firmware = { 0xDE, 0xAD, 0xBE, 0xEF, 0x00, 0x01, 0x02, 0x03,
                                        0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80 };

// What the HEX reader says on stderr of every file it reads.
const std::string readerLine = "failure = 0\n";

// Gives each test a small firmware file and a way to look into the simulated chips' flash
// afterwards. The chips' contents live in files under dir + "/state" and carry over from one run
// to the next within a test. Loops that need fresh chips therefore delete that directory, while
// other tests rely on what an earlier run programmed.
class Field : public Brakka {
protected:
    void SetUp() override
    {
        // The base fixture is set up first because the path below is built from its dir.
        Brakka::SetUp();
        hexPath = dir + "/firmware.hex";
        std::ofstream(hexPath) << hexText(0x2000, firmware);
    }

    // The application area's first bytes of simulated device `index` as its state file holds them.
    std::vector<uint8_t> programmed(const int index)
    {
        // Device 0 keeps its files directly in the state directory, the others in a subdirectory:
        // index 2 is state/device2/flash.bin. Indexes count from 0 but bus numbers from 2, so
        // 001:004 starts out as index 2.
        const std::string path = dir + "/state" + (0 == index ? "" : "/device" + std::to_string(index)) + "/flash.bin";
        const std::string flash = slurp(path);
        // A flash file that is too short gives an empty vector instead of a read past its end.
        // That equals neither firmware nor erased(), so the comparison in the test fails either
        // way.
        if (flash.size() < 0x2000 + firmware.size())
            return {};
        return std::vector<uint8_t>(flash.begin() + 0x2000, flash.begin() + 0x2000 + firmware.size());
    }

    // Erased flash reads as 0xFF; the length follows firmware so that the two can be compared with
    // programmed().
    static std::vector<uint8_t> erased() { return std::vector<uint8_t>(firmware.size(), 0xFF); }

    std::string hexPath;
};

// Standard output and standard error are checked apart: the two options answer on standard output
// without the greeting, while the version command prints only the greeting, on standard error.
// FLASHKEEL_VERSION has to be a string literal, as it is joined to its neighbours at compile time.
TEST_F(Field, HelpAndVersion)
{
    const std::string usage = slurp(USAGE_GOLDEN);
    ASSERT_FALSE(usage.empty());
    const struct {
        std::vector<std::string> args;
        int code;
        std::string out;
        std::string err;
    } cases[] = {
        { { "--help" }, 0, usage, "" },
        { { "--version" }, 0, "brakka " FLASHKEEL_VERSION "\n", "" },
        // They stand alone; anywhere else they are words like any other, and no target.
        { { "--help", "erase" }, 1, "",
          "Hello World!\nRejected target '--help': not a target brakka knows (see the list below).\n" + usage },
        { { "at32uc3b0128", "version", "--version" }, 1, "",
          "Hello World!\nRejected '--version': the command takes no such argument.\n" + usage },
        { { "at32uc3b0128", "version" }, 0, "", "Hello World!\n" },
    };
    for (const auto& c : cases) {
        const Outcome o = run(c.args, { "DFUSIM_LOG=" + dir + "/log" });
        EXPECT_EQ(c.code, o.code) << c.args[0];
        EXPECT_EQ(c.out, o.out) << c.args[0];
        EXPECT_EQ(c.err, o.err) << c.args[0];
    }
    EXPECT_EQ("", slurp(dir + "/log"));
}

// Finding nothing still exits with 0, and the remark goes to standard error, so a script reading
// the list gets empty output. A line names every target that shares the id, as at89c5130 and
// at89c5131 do with 03eb:2ffd.
TEST_F(Field, ListNamesEveryBootloader)
{
    const struct {
        std::vector<std::string> env;
        std::string out;
        std::string err;
    } cases[] = {
        { { "DFUSIM_DEVICES=0" }, "", "No Atmel DFU bootloader found.\n" },
        { { "DFUSIM_DEVICES=2" }, "001:002 03eb:2ff6 " + uc3bTargets + "\n001:003 03eb:2ff6 " + uc3bTargets + "\n", "" },
        { { "DFUSIM_TARGET=atmega32u4" }, "001:002 03eb:2ff4 atmega32u4\n", "" },
        { { "DFUSIM_TARGET=at89c5131" }, "001:002 03eb:2ffd at89c5130 at89c5131\n", "" },
        // Listing reads descriptors only, which a user without the udev rule may.
        { { "DFUSIM_FAULTS=open:denied" }, "001:002 03eb:2ff6 " + uc3bTargets + "\n", "" },
    };
    for (const auto& c : cases) {
        std::filesystem::remove_all(dir + "/state");  // chips of another kind
        std::vector<std::string> env = c.env;
        env.push_back("DFUSIM_LOG=" + dir + "/log");
        const Outcome o = run({ "--list" }, env);
        EXPECT_EQ(0, o.code) << c.env[0];
        EXPECT_EQ(c.out, o.out) << c.env[0];
        EXPECT_EQ(c.err, o.err) << c.env[0];
        // An empty log shows that listing made no transfer, even with bootloaders on the bus.
        EXPECT_EQ("", slurp(dir + "/log")) << c.env[0];
    }

    // --ports puts the port in front; the simulator has no sysfs, so it is "-".
    std::filesystem::remove_all(dir + "/state");
    const Outcome ports = run({ "--list", "--ports" }, { "DFUSIM_DEVICES=2" });
    EXPECT_EQ(0, ports.code);
    EXPECT_EQ("- 001:002 03eb:2ff6 " + uc3bTargets + "\n- 001:003 03eb:2ff6 " + uc3bTargets + "\n", ports.out);
}

// The three pedals are 001:002 to 001:004, so the expected index is the device number less two.
// The cases cover both spellings of the option, and 1:4 shows that leading zeros may be left out.
TEST_F(Field, DeviceChoosesOnePedal)
{
    const struct {
        std::vector<std::string> option;
        int chosen;
    } cases[] = {
        { { "--device", "001:003" }, 1 },
        { { "--device=1:4" }, 2 },
        { { "--device", "001:002" }, 0 },
    };
    for (const auto& c : cases) {
        // Without fresh chips, firmware left by an earlier case would make a pedal that was not
        // chosen look programmed.
        std::filesystem::remove_all(dir + "/state");
        std::vector<std::string> args = { "at32uc3b0128", "flash", hexPath };
        args.insert(args.end(), c.option.begin(), c.option.end());
        const Outcome o = run(args, { "DFUSIM_DEVICES=3" });
        EXPECT_EQ(0, o.code) << c.option[0] << o.err;
        // Naming a pedal also silences the notice about several bootloaders. Sixteen bytes of the
        // 122880-byte application area are 0.013 percent, printed as 0.01.
        EXPECT_EQ("Hello World!\n" + readerLine + "Validating...\n16 bytes used (0.01%)\n", o.err) << c.option[0];
        // Every pedal is checked, so writing to a second one fails the test just as missing the
        // chosen one does.
        for (int i = 0; i < 3; i++)
            EXPECT_EQ(i == c.chosen ? firmware : erased(), programmed(i)) << c.option[0] << " device " << i;
    }
}

TEST_F(Field, TheChosenPedalIsFollowedThroughItsReset)
{
    // Both pedals get the firmware; then the first, found in appDETACH, is reset by discovery and
    // comes back under a new device number. The erase must reach it there, not the other one.
    for (const char* device : { "001:002", "001:003" })
        ASSERT_EQ(0, run({ "at32uc3b0128", "flash", hexPath, "--device", device }, { "DFUSIM_DEVICES=2" }).code);

    // The start states are listed per device: the first begins in appDETACH, the second in
    // dfuIDLE. The state directory is kept on purpose, since the erase can only be told apart on
    // chips that were programmed before.
    const Outcome o = run({ "at32uc3b0128", "erase", "--device", "001:002" },
                          { "DFUSIM_DEVICES=2", "DFUSIM_START_STATE=appDETACH,dfuIDLE" });
    EXPECT_EQ(0, o.code) << o.err;
    EXPECT_EQ("Hello World!\nDevice 001:002 was reset and came back as 001:004.\n", o.err);
    // State files go by the simulator's index, not the bus number, so the pedal that came back as
    // 001:004 is still index 0.
    EXPECT_EQ(erased(), programmed(0));
    EXPECT_EQ(firmware, programmed(1));
}

// Two kinds of refusal are kept apart. A value that cannot be parsed exits with 1 and prints the
// usage; a well-formed one that leads to no suitable device exits with 2 and prints one line. Port
// 1-1.3 is of the second kind: its form is right, but the device is not found.
TEST_F(Field, DeviceOptionRefusals)
{
    const std::string usage = slurp(USAGE_GOLDEN);
    const struct {
        std::vector<std::string> args;
        int code;
        std::string err;
    } cases[] = {
        { { "at32uc3b0128", "erase", "--device", "001" }, 1, "Hello World!\nRejected --device value '001': give BUS:DEVICE (e.g. 001:004) or a port (e.g. 1-1.3).\n" + usage },
        { { "at32uc3b0128", "erase", "--device=:3" }, 1, "Hello World!\nRejected --device value ':3': give BUS:DEVICE (e.g. 001:004) or a port (e.g. 1-1.3).\n" + usage },
        { { "at32uc3b0128", "erase", "--device=1:" }, 1, "Hello World!\nRejected --device value '1:': give BUS:DEVICE (e.g. 001:004) or a port (e.g. 1-1.3).\n" + usage },
        { { "at32uc3b0128", "erase", "--device=1:2:3" }, 1, "Hello World!\nRejected --device value '1:2:3': give BUS:DEVICE (e.g. 001:004) or a port (e.g. 1-1.3).\n" + usage },
        { { "at32uc3b0128", "erase", "--device=1-1." }, 1, "Hello World!\nRejected --device value '1-1.': give BUS:DEVICE (e.g. 001:004) or a port (e.g. 1-1.3).\n" + usage },
        { { "at32uc3b0128", "erase", "--device", "1: 2" }, 1, "Hello World!\nRejected --device value '1: 2': give BUS:DEVICE (e.g. 001:004) or a port (e.g. 1-1.3).\n" + usage },
        { { "at32uc3b0128", "erase", "--device" }, 1,
          "Hello World!\nRejected --device: it needs BUS:DEVICE or a port after it.\n" + usage },
        { { "at32uc3b0128", "erase", "--device", "001:042" }, 2, "Hello World!\nDevice 001:042 not found.\n" },
        { { "at32uc3b0128", "erase", "--device", "002:002" }, 2, "Hello World!\nDevice 002:002 not found.\n" },
        { { "at32uc3b0128", "erase", "--device", "1-1.3" }, 2, "Hello World!\nDevice port 1-1.3 not found.\n" },
        { { "atmega32u4", "erase", "--device", "001:002" }, 2,
          "Hello World!\nDevice 001:002 is 03eb:2ff6, not the atmega32u4 bootloader (03eb:2ff4).\n" },
    };
    for (const auto& c : cases) {
        const Outcome o = run(c.args, { "DFUSIM_LOG=" + dir + "/log" });
        EXPECT_EQ(c.code, o.code) << c.args.back();
        EXPECT_EQ(c.err, o.err) << c.args.back();
        // This holds for the atmega32u4 case too, where the named device exists: the mismatch is
        // told from its id, before any transfer.
        EXPECT_EQ("", slurp(dir + "/log")) << c.args.back();
    }
}

TEST_F(Field, SeveralPedalsWithoutAChoiceTakeTheFirst)
{
    const Outcome o = run({ "at32uc3b0128", "flash", hexPath }, { "DFUSIM_DEVICES=3" });
    EXPECT_EQ(0, o.code) << o.err;
    // The reader's line comes before the notice because the file is read before the device is
    // looked for. The notice lists the pedals passed over, in bus order.
    EXPECT_EQ("Hello World!\n" + readerLine
                  + "Several at32uc3b0128 bootloaders are on the bus; using 001:002, not 001:003, 001:004. "
                    "Choose one with --device BUS:DEVICE.\n"
                    "Validating...\n16 bytes used (0.01%)\n",
              o.err);
    EXPECT_EQ(firmware, programmed(0));
    EXPECT_EQ(erased(), programmed(1));
    EXPECT_EQ(erased(), programmed(2));

    // One pedal: nothing to say.
    const Outcome one = run({ "at32uc3b0128", "erase" });
    EXPECT_EQ(0, one.code);
    EXPECT_EQ("Hello World!\n", one.err);
}

// Each case checks the exit code, the text and the time taken. The waiting line appears only when
// the pedal is not there at once, and a run without --wait gives up although a pedal would arrive
// 300 ms later.
TEST_F(Field, WaitForThePedal)
{
    using clock = std::chrono::steady_clock;
    const std::string waiting = "Waiting up to 10 s for the at32uc3b0128 bootloader (03eb:2ff6).\n";
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::vector<std::string> env;
        int code;
        std::string err;
        double atLeast;  // seconds
    } cases[] = {
        { "there already", { "--wait" }, {}, 0, "Hello World!\n", 0.0 },
        { "arrives", { "--wait=10" }, { "DFUSIM_ARRIVE_MS=700" }, 0, "Hello World!\n" + waiting, 0.7 },
        { "the chosen one arrives", { "--wait=10", "--device", "1:3" }, { "DFUSIM_ARRIVE_MS=300", "DFUSIM_DEVICES=2" }, 0,
          "Hello World!\nWaiting up to 10 s for the at32uc3b0128 bootloader (03eb:2ff6) at 1:3.\n", 0.3 },
        { "never comes", { "--wait=1" }, { "DFUSIM_DEVICES=0" }, 2,
          "Hello World!\nWaiting up to 1 s for the at32uc3b0128 bootloader (03eb:2ff6).\n"
          "No at32uc3b0128 bootloader (03eb:2ff6) appeared within 1 s.\n",
          1.0 },
        { "not asked to wait", {}, { "DFUSIM_ARRIVE_MS=300" }, 2,
          "Hello World!\nNo at32uc3b0128 bootloader (03eb:2ff6) found.\n", 0.0 },
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = { "at32uc3b0128", "erase" };
        args.insert(args.end(), c.args.begin(), c.args.end());
        // The steady clock keeps a change of the system time from upsetting the measurement, which
        // includes starting the process.
        const clock::time_point began = clock::now();
        const Outcome o = run(args, c.env);
        const double seconds = std::chrono::duration<double>(clock::now() - began).count();
        EXPECT_EQ(c.code, o.code) << c.name << "\n" << o.err;
        EXPECT_EQ(c.err, o.err) << c.name;
        EXPECT_GE(seconds, c.atLeast) << c.name;
        // Eight seconds lies below the 10 s limit given above, so a run that sleeps out its whole
        // limit fails even if the pedal was found, while a slow machine still has room.
        EXPECT_LT(seconds, 8.0) << c.name;
    }

    const std::string usage = slurp(USAGE_GOLDEN);
    // 86401 is one above the largest value accepted; the others are empty, not a number, negative,
    // fractional or hexadecimal.
    for (const char* bad : { "--wait=", "--wait=soon", "--wait=-1", "--wait=1.5", "--wait=86401", "--wait=0x10" }) {
        const Outcome o = run({ "at32uc3b0128", "erase", bad });
        EXPECT_EQ(1, o.code) << bad;
        // Adding 7 skips "--wait=", so "--wait=soon" is expected back as 'soon' and "--wait=" as
        // an empty value.
        EXPECT_EQ("Hello World!\nRejected --wait value '" + std::string(bad + 7) +
                      "': give whole seconds, 0 to 86400.\n" + usage,
                  o.err)
            << bad;
    }
}

TEST_F(Field, ProgressOnATerminalOnly)
{
    // The script program supplies the terminal; without it the whole test is skipped, including
    // the piped runs at the end.
    if (0 != access("/usr/bin/script", X_OK))
        GTEST_SKIP() << "script (bsdutils) is not installed";

    // The terminal turns each line feed into CR LF; the live line redraws itself after a CR.
    const Outcome erase = runInTerminal({ "at32uc3b0128", "erase" });
    EXPECT_EQ(0, erase.code);
    // Percentages are cut, not rounded: 57344 of 122880 is 46.67 percent and shows as 46.
    EXPECT_EQ("Hello World!\r\n"
              "\rErasing: 0/122880 bytes (0%)\rErasing: 57344/122880 bytes (46%)"
              "\rErasing: 122880/122880 bytes (100%)\r\n",
              erase.out);

    // Validation reads back the one 1 KB block that holds the image's bytes.
    const Outcome flash = runInTerminal({ "at32uc3b0128", "flash", hexPath });
    EXPECT_EQ(0, flash.code);
    EXPECT_EQ("Hello World!\r\nfailure = 0\r\n"
              "\rProgramming: 0/16 bytes (0%)\rProgramming: 16/16 bytes (100%)\r\n"
              "Validating...\r\n"
              "\rValidating: 0/1024 bytes (0%)\rValidating: 1024/1024 bytes (100%)\r\n"
              "16 bytes used (0.01%)\r\n",
              flash.out);

    // The redirection sends the dumped bytes to a file, so only the messages and the progress line
    // reach the terminal and they can be compared as text.
    const Outcome dump = runInTerminal({ "at32uc3b0128", "dump" }, {}, "> " + quote(dir + "/dump.bin"));
    EXPECT_EQ(0, dump.code);
    // Only the first two steps and the last are compared, which leaves the redraws in between
    // open.
    EXPECT_EQ(0u, dump.out.find("Hello World!\r\n\rReading: 0/122880 bytes (0%)\rReading: 2048/122880 bytes (1%)")) << dump.out;
    // The output ends in CR LF. Searching back from size - 3 skips that pair and finds the CR that
    // opens the last redraw.
    EXPECT_EQ("\rReading: 122880/122880 bytes (100%)\r\n", dump.out.substr(dump.out.rfind('\r', dump.out.size() - 3)));
    // The file spans the whole 128 KB flash, while the progress counts the application area:
    // 131072 less the 8192 bytes below 0x2000 is 122880.
    EXPECT_EQ(131072u, slurp(dir + "/dump.bin").size());

    // A failure in the middle of a step is told on a line of its own.
    const struct {
        std::vector<std::string> args;
        std::string env;
        std::string told;
    } failures[] = {
        { { "at32uc3b0128", "flash", hexPath }, "DFUSIM_WRITE_PROTECT=1",
          "\rProgramming: 0/16 bytes (0%)\r\nDevice is write protected.\r\n" },
        { { "at32uc3b0128", "erase" }, "DFUSIM_FAULTS=2:status=4",
          "\rErasing: 0/122880 bytes (0%)\r\nErase failed: the bootloader reports errERASE.\r\n" },
    };
    // The CR LF after "(0%)" in the expected text is the point: the live line is ended before the
    // message, which would otherwise run on behind it. Status 4 is errERASE in the DFU standard,
    // hence the name in the second message.
    for (const auto& f : failures) {
        const Outcome failed = runInTerminal(f.args, { f.env });
        EXPECT_NE(0, failed.code) << f.env;
        EXPECT_NE(std::string::npos, failed.out.find(f.told)) << failed.out;
    }

    // Diagnostics in the middle of a step start on a line of their own; the line goes on below.
    const Outcome debug = runInTerminal({ "at32uc3b0128", "erase", "--debug=56" });
    EXPECT_EQ(0, debug.code);
    size_t drawn = 0;
    // Each drawn step ends in "%)". The next character must be a CR, from a redraw or from the
    // line's end; a diagnostic written straight behind the live line would put something else
    // there.
    for (size_t at = debug.out.find("%)"); std::string::npos != at; at = debug.out.find("%)", at + 1), drawn++)
        EXPECT_EQ('\r', debug.out[at + 2]) << debug.out.substr(at > 40 ? at - 40 : 0, 80);
    // An erase without diagnostics draws three steps, as compared above. The bound also keeps the
    // loop from passing when nothing was drawn at all.
    EXPECT_GE(drawn, 3u);
    EXPECT_NE(std::string::npos, debug.out.find("\rErasing: 122880/122880 bytes (100%)\r\n")) << debug.out;

    // --quiet: today's text, on a terminal too.
    const Outcome quiet = runInTerminal({ "at32uc3b0128", "flash", hexPath, "--quiet" });
    EXPECT_EQ(0, quiet.code);
    // Besides the progress, --quiet drops the closing line about bytes used but keeps
    // "Validating...".
    EXPECT_EQ("Hello World!\r\nfailure = 0\r\nValidating...\r\n", quiet.out);

    // Not a terminal: exactly today's text.
    const Outcome piped = run({ "at32uc3b0128", "flash", hexPath });
    EXPECT_EQ(0, piped.code);
    // Compared whole, so a single stray CR or progress step in piped output fails.
    EXPECT_EQ("Hello World!\n" + readerLine + "Validating...\n16 bytes used (0.01%)\n", piped.err);
    const Outcome pipedErase = run({ "at32uc3b0128", "erase" });
    EXPECT_EQ("Hello World!\n", pipedErase.err);
}

// The first two cases expect the same text, as the only pedal is 001:002 whether it is named or
// not. The other two make sure that the advice about the udev rule is given for denied access
// alone.
TEST_F(Field, AccessDeniedIsExplained)
{
    const std::string denied = "Hello World!\n"
                               "Access to 001:002 (03eb:2ff6) was denied: this user may not write to the device.\n"
                               "Install the brakka package, or the udev rule packaging/70-flashkeel-dfu.rules "
                               "(see the README), then unplug the device and plug it in again.\n";
    const struct {
        std::vector<std::string> args;
        std::string faults;
        std::string err;
    } cases[] = {
        { { "at32uc3b0128", "erase" }, "open:denied", denied },
        { { "at32uc3b0128", "erase", "--device", "001:002" }, "open:denied", denied },
        // Refusals that are not about access are told as what they are.
        { { "at32uc3b0128", "erase" }, "open:refuse", "Hello World!\nDevice 001:002 could not be opened.\n" },
        { { "at32uc3b0128", "erase" }, "claim:refuse",
          "Hello World!\nDevice 001:002 is busy: another program has claimed it.\n" },
    };
    for (const auto& c : cases) {
        const Outcome o = run(c.args, { "DFUSIM_FAULTS=" + c.faults });
        // Every refusal exits with 2, the same status as a pedal that is not found, so only the
        // text tells them apart.
        EXPECT_EQ(2, o.code) << c.faults;
        EXPECT_EQ(c.err, o.err) << c.faults;
    }
}

}  // namespace
