/*
 * Checks parse_arguments from its return code, the record it fills, the words it blanks in argv
 * and the exact text it prints. Most tests build an ArgVector, pass it through the fixture's parse
 * and then inspect the shared record or the captured stderr. The debug level lives in the global
 * debug_level rather than in the record, so it carries over from one call to the next and the
 * tests that depend on it set it first. Full usage output is compared with a golden file.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "arguments.h"
#include "debug.h"
#include "test_support.h"

namespace {

const std::string B = "brakka";
const std::string T = "at32uc3b0128";
// As a number this overflows integer types of ordinary width, while LONG_WORD is no number at all.
// The pair separates range failures from plain mismatches, and LONG_WORD also serves as a very
// long but acceptable file name.
const std::string LONG(10000, '7');
const std::string LONG_WORD(10000, 'x');

// The argv here includes the program name in slot 0, so a complete command line has at least three
// words.
struct ParseCase {
    std::vector<std::string> argv;
    int result;
};

// Binary mode keeps line endings as stored, which the byte-for-byte comparisons rely on. A file
// that can't be opened yields an empty string rather than an error, so callers that need the
// content must check for that.
std::string readGolden(const char* name)
{
    std::ifstream in(std::string(ENGINE_TEST_DATA) + "/" + name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Keeps the record as a member so that a test can look at its fields after parse returns. The
// record can point into the words of the ArgVector, as the flash file does, so that ArgVector has
// to outlive the checks.
class ParseArguments : public DebugLevelGuard {
protected:
    // Parses with stderr captured; returns the result.
    int parse(ArgVector& args, std::string* err = nullptr)
    {
        // Clears what an earlier parse in the same test stored, so a field can't pass its check on
        // a stale value.
        memset(&record, 0, sizeof(record));
        ::testing::internal::CaptureStderr();
        const int result = parse_arguments(&record, args.argc(), args.argv());
        const std::string text = ::testing::internal::GetCapturedStderr();
        if (nullptr != err)
            *err = text;
        return result;
    }

    programmer_arguments record;
};

// Pins the return code for each kind of rejection: -2 too few words, -3 target, -4 command, -5 a
// bad or misplaced option, -6 a stray, missing or invalid command argument, -8 no flash file.
// Callers can tell these apart, so changing a code breaks more than the wording.
TEST_F(ParseArguments, ResultsForArgumentVectors)
{
    // Numeric rows sit on the edges of the accepted forms. 2147483648 is one above the largest
    // 32-bit int and -2147483649 one below the smallest. 4294967297 is 2^32 + 1, which would
    // become 1 if it were cut to 32 bits, so its rejection shows that the range is checked before
    // narrowing. A leading 0 means octal, which makes 09 invalid because 9 is no octal digit.
    const ParseCase cases[] = {
        // too few, unknown target, unknown command
        { {}, -2 },
        { { B }, -2 },
        { { B, T }, -2 },
        { { B, "atmega1", "erase" }, -3 },
        { { B, "", "erase" }, -3 },
        { { B, T, "" }, -4 },
        { { B, T, "eras" }, -4 },
        { { B, LONG_WORD, "erase" }, -3 },
        { { B, T, LONG_WORD }, -4 },
        { { B, "at32uc3b0128\xc3\xa9", "erase" }, -3 },
        { { B, T, "\xff\xfe" }, -4 },
        // target and command words are case-insensitive, options are not
        { { B, "AT32UC3B0128", "ERASE" }, 0 },
        { { B, T, "Flash", "a.hex" }, 0 },
        { { B, T, "erase", "--QUIET" }, -6 },
        { { B, T, "erase", "--quiet" }, 0 },
        { { B, T, "erase", "--quiet", "--quiet" }, -6 },   // only the first match is an option
        // debug level forms
        { { B, T, "erase", "--debug" }, -5 },
        { { B, T, "erase", "--debug=" }, -5 },
        { { B, T, "erase", "--debug=abc" }, -5 },
        { { B, T, "erase", "--debug=300x" }, -5 },
        { { B, T, "erase", "--debug=0x" }, -5 },
        { { B, T, "erase", "--debug=09" }, -5 },
        { { B, T, "erase", "--debug=2147483648" }, -5 },
        { { B, T, "erase", "--debug=-2147483649" }, -5 },
        { { B, T, "erase", "--debug=" + LONG }, -5 },
        { { B, T, "erase", "--debug", "" }, -5 },
        { { B, T, "erase", "--debug", "--quiet" }, -5 },    // --quiet was taken first
        { { B, T, "erase", "--debug=1", "--debug=2" }, -6 }, // the second is a stray argument
        { { B, T, "erase", "--debug", "5" }, 0 },
        // --wait takes its seconds only after '=': "--wait 5" leaves 5 to the command
        { { B, T, "erase", "--wait" }, 0 },
        { { B, T, "erase", "--wait=5" }, 0 },
        { { B, T, "erase", "--wait", "5" }, -6 },
        { { B, T, "flash", "--wait", "5", "fw.hex" }, -6 },
        { { B, T, "setfuse", "LOCK", "--wait", "5" }, 0 },    // 5 is the fuse's value
        // --suppress-validation belongs to erase, the flash commands and configure
        { { B, T, "erase", "--suppress-validation" }, 0 },
        { { B, T, "flash", "--suppress-validation", "a.hex" }, 0 },
        { { B, T, "flash-user", "--suppress-validation", "a.hex" }, 0 },
        { { B, T, "flash-eeprom", "--suppress-validation", "a.hex" }, 0 },
        { { B, T, "configure", "BSB", "1", "--suppress-validation" }, 0 },
        { { B, T, "dump", "--suppress-validation" }, -5 },
        { { B, T, "get", "ID1", "--suppress-validation" }, -5 },
        { { B, T, "start", "--suppress-validation" }, -5 },
        { { B, T, "reset", "--suppress-validation" }, -5 },
        // flash file
        { { B, T, "flash" }, -8 },
        { { B, T, "flash", "--quiet" }, -8 },
        { { B, T, "flash", "" }, -8 },
        { { B, T, "flash-user" }, -8 },
        { { B, T, "flash-eeprom" }, -8 },
        { { B, T, "flash", "a.hex", "b.hex" }, -6 },
        { { B, T, "flash", "--suppress-bootloader-mem", "a.hex" }, 0 },
        { { B, T, "flash", LONG_WORD }, 0 },
        // commands without arguments
        { { B, T, "erase", "x" }, -6 },
        { { B, T, "start", "now" }, -6 },
        { { B, T, "dump", LONG_WORD }, -6 },
        { { B, T, "version" }, 0 },
        { { B, T, "erase", "", "" }, 0 },                   // empty arguments count as used
        // configure and setfuse: name then a non-negative value
        { { B, T, "configure", "BSB", "300" }, 0 },         // range is the command's business
        { { B, T, "configure", "bsb", "1" }, 0 },
        { { B, T, "configure", "BSB", "-1" }, -6 },
        { { B, T, "configure", "BSB", "1x" }, -6 },
        { { B, T, "configure", "BSB", "4294967297" }, -6 },
        { { B, T, "configure", "BSB", LONG }, -6 },
        { { B, T, "configure", "XYZ", "1" }, -6 },
        { { B, T, "configure", "BSB", "1", "2" }, -6 },
        { { B, T, "configure", "BSB" }, -6 },
        { { B, T, "configure" }, -6 },
        { { B, T, "setfuse", "LOCK", "0xffff" }, 0 },
        { { B, T, "setfuse", "LOCK" }, -6 },
        { { B, T, "setfuse" }, -6 },
        { { B, T, "setfuse", "BSB", "1" }, -6 },
        // get and getfuse: exactly one name
        { { B, T, "get", "product-revision" }, 0 },
        { { B, T, "get" }, -6 },
        { { B, T, "get", "LOCK" }, -6 },
        { { B, T, "get", "ID1", "ID2" }, -6 },
        { { B, T, "getfuse", "ISP_FORCE" }, 0 },
        { { B, T, "getfuse" }, -6 },
        { { B, T, "getfuse", "ID1" }, -6 },
    };

    for (const ParseCase& c : cases) {
        // A row with --debug stores its level globally; without this reset, later rows would print
        // an argument dump as well.
        debug_level = 0;
        ArgVector args(c.argv);
        std::string err;
        const int result = parse(args, &err);
        std::string shown;
        // Cut to 40 characters so that the 10000-character words don't flood a failure message.
        for (const std::string& a : c.argv)
            shown += "[" + a.substr(0, 40) + "] ";
        // EXPECT rather than ASSERT lets the remaining rows run after a mismatch; shown tells
        // which row failed.
        EXPECT_EQ(c.result, result) << shown;
        // Every rejection is followed by the usage text, and only a rejection.
        EXPECT_EQ(0 != c.result, contains(err, "Usage: Brakka target command")) << shown;
        // Compared in both directions: the message must appear for -8 and must be absent for other
        // results.
        EXPECT_EQ(-8 == c.result, contains(err, "flash filename is missing\n")) << shown;
    }
}

// Decimal, hexadecimal and octal spellings must give the same level: 0x12C is 256 + 32 + 12 = 300,
// and 0454 is 4*64 + 5*8 + 4 = 300. Both the '=' form and the separate word are covered, along
// with a negative level and the largest 32-bit int.
TEST_F(ParseArguments, DebugLevelForms)
{
    const struct {
        std::vector<std::string> argv;
        int level;
    } cases[] = {
        { { B, T, "erase", "--debug=300" }, 300 },
        { { B, T, "erase", "--debug", "300" }, 300 },
        { { B, T, "erase", "--debug", "0x12C" }, 300 },
        { { B, T, "erase", "--debug=0x12c" }, 300 },
        { { B, T, "erase", "--debug=0454" }, 300 },
        { { B, T, "erase", "--debug=-7" }, -7 },
        { { B, T, "erase", "--debug=2147483647" }, 2147483647 },
    };
    for (const auto& c : cases) {
        // Starting from 0 means the level checked below can only come from this row's option.
        debug_level = 0;
        ArgVector args(c.argv);
        const int result = parse(args);
        EXPECT_EQ(0, result) << c.argv[3];
        EXPECT_EQ(c.level, debug_level) << c.argv[3];
    }
}

// A command line without --debug must leave debug_level alone instead of putting it back to 0, so
// a level set once applies to later calls in the process.
TEST_F(ParseArguments, DebugLevelSurvivesLaterCalls)
{
    ArgVector first({ B, T, "erase", "--debug=1" });
    ASSERT_EQ(0, parse(first));
    ArgVector second({ B, T, "erase" });
    ASSERT_EQ(0, parse(second));
    EXPECT_EQ(1, debug_level);
}

// Checks that the target name alone selects the memory layout, chip id and behaviour flags stored
// in the record.
TEST_F(ParseArguments, RangesAndFlagsFromTheTargetRow)
{
    // Ranges are inclusive: 131071 is 128 * 1024 - 1. The rows cover the different places a boot
    // section can take. It is at the bottom for at32uc3b0128 (0 to 8191, application from 8192)
    // and at the top for at90usb1287-4k (126976 to 131071, 4096 bytes). For at89c5130 it is empty,
    // written as low 16384 above high 16383, so code that computes high - low + 1 gets 0. The last
    // name is in capitals to show that case doesn't matter here either.
    const struct {
        const char* name;
        int32_t target, type, chip, mem_high, app_low, app_high, boot_low, boot_high;
        int32_t page, abort_first, require_class, eeprom_size, eeprom_page;
        const char* type_name;
    } cases[] = {
        { "at32uc3b0128", 20, DEVICE_AVR32, 0x2FF6, 131071, 8192, 131071, 0, 8191, 512, 0, 1, 0, 0, "AVR32" },
        { "at90usb1287-4k", 7, DEVICE_AVR, 0x2FFB, 131071, 0, 126975, 126976, 131071, 256, 1, 0, 4096, 128, "AVR" },
        { "at89c5130", 2, DEVICE_8051, 0x2FFD, 16383, 0, 16383, 16384, 16383, 128, 0, 1, 1024, 128, "8051" },
        { "AT32UC3C2512", 53, DEVICE_AVR32, 0x2FEB, 524287, 8192, 524287, 0, 8191, 512, 0, 1, 0, 0, "AVR32" },
    };
    for (const auto& c : cases) {
        ArgVector args({ B, c.name, "erase" });
        // If the target is rejected the fields below mean nothing, so the test stops here.
        ASSERT_EQ(0, parse(args)) << c.name;
        EXPECT_EQ(c.target, record.target) << c.name;
        EXPECT_EQ(c.type, record.device_type) << c.name;
        EXPECT_EQ(c.chip, record.chip_id) << c.name;
        // Vendor id and memory_low are the same for these targets, so they are written here and
        // not in the table.
        EXPECT_EQ(0x03EB, record.vendor_id) << c.name;
        EXPECT_EQ(0, record.memory_low) << c.name;
        EXPECT_EQ(c.mem_high, record.memory_high) << c.name;
        EXPECT_EQ(c.app_low, record.app_low) << c.name;
        EXPECT_EQ(c.app_high, record.app_high) << c.name;
        EXPECT_EQ(c.boot_low, record.boot_low) << c.name;
        EXPECT_EQ(c.boot_high, record.boot_high) << c.name;
        EXPECT_EQ(c.page, record.flash_page) << c.name;
        EXPECT_EQ(c.abort_first, record.abort_first) << c.name;
        EXPECT_EQ(c.require_class, record.require_dfu_class) << c.name;
        EXPECT_EQ(c.eeprom_size, record.eeprom_size) << c.name;
        EXPECT_EQ(c.eeprom_page, record.eeprom_page) << c.name;
        EXPECT_STREQ(c.type_name, record.device_type_name) << c.name;
        EXPECT_EQ(com_erase, record.command) << c.name;
    }
}

TEST_F(ParseArguments, CommandDataAndFlags)
{
    // Options stand between the command's own words on purpose. Once they are taken out, HSB and
    // 0x10 remain as name and value.
    ArgVector conf({ B, T, "configure", "--quiet", "HSB", "--suppress-validation", "0x10" });
    ASSERT_EQ(0, parse(conf));
    EXPECT_EQ(com_configure, record.command);
    // The number depends on the command: HSB is 4 for configure but 11 for get further down. An
    // index from one command must not be used with the other.
    EXPECT_EQ(4, record.command_data.configure.name);
    EXPECT_EQ(16, record.command_data.configure.value);
    EXPECT_EQ(1, record.command_data.configure.suppress_validation);
    EXPECT_EQ(1, record.quiet);
    EXPECT_EQ(0, record.suppress_bootloader_mem);

    // Lower case still finds the fuse, and 010 is read as octal, giving 8.
    ArgVector fuse({ B, T, "setfuse", "bootprot", "010" });
    ASSERT_EQ(0, parse(fuse));
    EXPECT_EQ(2, record.command_data.setfuse.name);
    EXPECT_EQ(8, record.command_data.setfuse.value);

    ArgVector get({ B, T, "get", "HSB" });
    ASSERT_EQ(0, parse(get));
    EXPECT_EQ(11, record.command_data.get.name);

    ArgVector getfuse({ B, T, "getfuse", "ISP_IO_COND_EN" });
    ASSERT_EQ(0, parse(getfuse));
    EXPECT_EQ(7, record.command_data.getfuse.name);

    ArgVector flash({ B, T, "flash", "--suppress-bootloader-mem", "fw.hex", "--suppress-validation" });
    ASSERT_EQ(0, parse(flash));
    EXPECT_EQ(1, record.suppress_bootloader_mem);
    EXPECT_EQ(1, record.command_data.flash.suppress_validation);
    // Compares addresses, not text: the record borrows the word from argv instead of copying it.
    EXPECT_EQ(flash.argv()[4], record.command_data.flash.file);
    // Blanking a word overwrites its first character, so that character is kept for putting the
    // file name back.
    EXPECT_EQ('f', record.command_data.flash.saved_first_char);
}

// A used word becomes an empty string in argv, including the program name, target and command. The
// flash file is the exception, because the record still points at it.
TEST_F(ParseArguments, BlanksWhatItUsedAndRestoresTheFile)
{
    ArgVector args({ B, T, "flash", "--debug", "0", "--quiet", "/tmp/fw.hex", "--suppress-bootloader-mem" });
    ASSERT_EQ(0, parse(args));
    for (size_t i = 0; i < 8; i++) {
        // Index 6 is the file name; the other seven words, including the separate "0" after
        // --debug, must be blank.
        if (6 == i)
            EXPECT_EQ(args.original(i), args.now(i));
        else
            EXPECT_EQ("", args.now(i)) << i;
        // Blanking may touch only the start of a word, and the characters after it must remain.
        EXPECT_TRUE(args.tailIntact(i)) << i;
    }
    EXPECT_STREQ("/tmp/fw.hex", record.command_data.flash.file);

    // Without a file there is nothing to restore, so all five words end up blank, the name and
    // value included.
    ArgVector other({ B, T, "configure", "EB", "7" });
    ASSERT_EQ(0, parse(other));
    for (size_t i = 0; i < 5; i++) {
        EXPECT_EQ("", other.now(i)) << i;
        EXPECT_TRUE(other.tailIntact(i)) << i;
    }
}

// Uses raw arrays because ArgVector is built from std::string words, which can't represent a null
// entry.
TEST_F(ParseArguments, NullEntriesAreTreatedAsUsed)
{
    // Arrays rather than literals, since the parser writes into the words it uses.
    char b[] = "brakka", t[] = "at32uc3b0128", c[] = "erase";
    char* argv[] = { b, t, c, nullptr, nullptr };
    memset(&record, 0, sizeof(record));
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(0, parse_arguments(&record, 5, argv));
    // A null argv counts as too few words even though argc says 3.
    EXPECT_EQ(-2, parse_arguments(&record, 3, nullptr));
    // A null target is rejected with the same code as an empty or unknown one.
    char* missing[] = { b, nullptr, c };
    EXPECT_EQ(-3, parse_arguments(&record, 3, missing));
    ::testing::internal::GetCapturedStderr();
}

TEST_F(ParseArguments, UsageTextIsExact)
{
    std::string err;
    ArgVector args({ B, "nosuchchip", "erase" });
    ASSERT_EQ(-3, parse(args, &err));
    const std::string golden = readGolden("usage.golden");
    // A golden file that couldn't be read comes back empty; stopping here shows that cause instead
    // of a confusing text difference.
    ASSERT_FALSE(golden.empty());
    // The reason comes first and the usage text follows with nothing in between.
    EXPECT_EQ("Rejected target 'nosuchchip': not a target brakka knows (see the list below).\n" + golden, err);

    ::testing::internal::CaptureStderr();
    print_usage();
    EXPECT_EQ(golden, ::testing::internal::GetCapturedStderr());

    ArgVector flash({ B, T, "flash" });
    ASSERT_EQ(-8, parse(flash, &err));
    EXPECT_EQ("flash filename is missing\n" + golden, err);
}

// Fixes the dump layout line by line at debug level 2. The validate line is the inverse of the
// stored flag, so --suppress-validation prints false. Names appear as their index, such as SSB as
// 2 and family as 8. On the -8 row the dump stands between the error message and the usage text,
// with the file shown as (null).
TEST_F(ParseArguments, ArgumentDumpText)
{
    // The same for all rows because they use the same target.
    const std::string head = "     target: at32uc3b0128\n"
                             "    chip_id: 0x2ff6\n"
                             "  vendor_id: 0x03eb\n";
    const struct {
        std::vector<std::string> argv;
        int result;
        std::string dump;
    } cases[] = {
        { { B, T, "erase", "--suppress-validation", "--debug=2" }, 0,
          head + "    command: erase\n      quiet: false\n      debug: 2\ndevice_type: AVR32\n"
                 "------ command specific below ------\n   validate: false\n\n" },
        { { B, T, "flash", "--quiet", "--debug", "2", "fw.hex" }, 0,
          head + "    command: flash\n      quiet: true\n      debug: 2\ndevice_type: AVR32\n"
                 "------ command specific below ------\n   validate: true\n   hex file: fw.hex\n\n" },
        { { B, T, "flash-eeprom", "--debug=2" }, -8,
          "flash filename is missing\n" + head + "    command: flash-eeprom\n      quiet: false\n      debug: 2\ndevice_type: AVR32\n"
                 "------ command specific below ------\n   validate: true\n   hex file: (null)\n\n" },
        { { B, T, "configure", "SSB", "300", "--debug=2" }, 0,
          head + "    command: configure\n      quiet: false\n      debug: 2\ndevice_type: AVR32\n"
                 "------ command specific below ------\n       name: 2\n   validate: true\n      value: 300\n\n" },
        { { B, T, "get", "family", "--debug=2" }, 0,
          head + "    command: get\n      quiet: false\n      debug: 2\ndevice_type: AVR32\n"
                 "------ command specific below ------\n       name: 8\n\n" },
        { { B, T, "flash-user", "u.hex", "--debug=2" }, 0,
          head + "    command: flash-user\n      quiet: false\n      debug: 2\ndevice_type: AVR32\n"
                 "------ command specific below ------\n\n" },
        { { B, T, "start", "--debug=2" }, 0,
          head + "    command: start\n      quiet: false\n      debug: 2\ndevice_type: AVR32\n"
                 "------ command specific below ------\n\n" },
    };
    for (const auto& c : cases) {
        // Makes each row's own --debug=2 responsible for the dump, not a level left by the row
        // before.
        debug_level = 0;
        ArgVector args(c.argv);
        std::string err;
        EXPECT_EQ(c.result, parse(args, &err)) << c.argv[2];
        // Only a rejected command line has the usage text after its dump.
        if (0 == c.result)
            EXPECT_EQ(c.dump, err) << c.argv[2];
        else
            EXPECT_EQ(c.dump + readGolden("usage.golden"), err) << c.argv[2];
    }
}

// The target is rejected before the command is looked at, so even the valid word erase is dumped
// as (unknown) and the ids as zero. No --debug is given, which shows that a level from before the
// call is enough to print the dump.
TEST_F(ParseArguments, DumpOnFailureShowsUnknownTarget)
{
    debug_level = 5;  // left by an earlier call
    ArgVector args({ B, "nosuchchip", "erase" });
    std::string err;
    ASSERT_EQ(-3, parse(args, &err));
    // Position 0 ties the match to the start of the output. The text stops at the first words of
    // the usage, which UsageTextIsExact covers in full.
    EXPECT_EQ(0u, err.find("Rejected target 'nosuchchip': not a target brakka knows (see the list below).\n"
                           "     target: (unknown)\n    chip_id: 0x0000\n  vendor_id: 0x0000\n"
                           "    command: (unknown)\n      quiet: false\n      debug: 5\ndevice_type: \n"
                           "------ command specific below ------\n\nUsage: Brakka"))
        << err;
}

// Level 1 is the boundary: the dump appears at 2, but at 1 a successful parse must leave stderr
// completely empty.
TEST_F(ParseArguments, QuietThresholdPrintsNoDump)
{
    debug_level = 1;
    ArgVector args({ B, T, "erase" });
    std::string err;
    ASSERT_EQ(0, parse(args, &err));
    EXPECT_EQ("", err);
}

}  // namespace
