// The Intel HEX reader: whole files in, image, status, usage and messages out.
#include <fcntl.h>
#ifndef _WIN32
#include <sys/resource.h>
#endif
#include <unistd.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "hex_writer.h"
#include "intel_hex.h"
#include "portable.h"

namespace {

// Each call makes a new numbered file (1.hex, 2.hex and so on) in one directory shared by the
// whole test process. The caller unlinks the file when it is done with it.
std::string write_temp(const std::string& text)
{
    // Being static, the directory is made once, on the first call, and later calls reuse it. The
    // check below still runs on each call, so a directory that could not be made fails every test
    // that needs a file.
    static const std::string dir = portable::makeTempDir("intel_hex_test");
    static int serial = 0;
    EXPECT_FALSE(dir.empty());
    const std::string path = dir + "/" + std::to_string(++serial) + ".hex";
    // Binary mode keeps CR and LF exactly as the case spells them. The stream is a temporary, so
    // it is flushed and closed at the end of this statement, before a caller can open the path.
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

// Runs fn with fd 2 sent to a temporary file; returns what was written there.
template <typename Fn>
std::string capture_stderr(Fn fn)
{
    // Text still buffered from before the call must reach the real stderr now, or it would show up
    // in the captured string. The second flush, after fn, does the reverse: it pushes fn's own
    // output into the sink before descriptor 2 is restored.
    fflush(stderr);
    FILE* sink = portable::scratchFile();
    // The copy keeps the real stderr open while descriptor 2 points at the sink; without it there
    // would be nothing to restore.
    const int saved = dup(2);
    dup2(fileno(sink), 2);
    fn();
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    std::string text;
    // Descriptor 2 was a duplicate of the sink's descriptor and shared its file position, so the
    // position now stands after the captured text and has to go back to the start.
    rewind(sink);
    // The character is held in an int so that a 0xFF byte is not taken for EOF.
    for (int c; (c = fgetc(sink)) != EOF;) text += static_cast<char>(c);
    fclose(sink);
    return text;
}

struct Load {
    std::vector<int16_t> image;  // empty when the reader returned null
    // Kept apart from image so that a test can tell a null return without looking at the vector.
    bool loaded = false;
    int status = 0;
    int usage = 0;
    std::string messages;
};

// Runs intel_hex_to_buffer once and copies what it gives into plain values, so that the tests need
// not free anything. The path may be null, which the bad-argument test uses.
Load load_file(const char* path, int max_size)
{
    Load r;
    r.status = 77;  // must stay untouched on success
    r.messages = capture_stderr([&] {
        int16_t* image = intel_hex_to_buffer(path, max_size, &r.usage, &r.status);
        if (image) {
            r.loaded = true;
            // The reader's buffer holds max_size cells of 16 bits, whatever the file defines, so
            // the copy takes that many. The buffer belongs to the caller and is released with
            // free.
            r.image.assign(image, image + max_size);
            free(image);
        }
    });
    return r;
}

// Builds the five lines the reader prints for an address record. Address is a signed int because
// the reader prints it that way: 0x80000000 appears as -2147483648. Count is the number of records
// before this one, so the first record of a file prints 0 and the sixth prints 5.
std::string address_lines(int ignore, int address, int offset, int type, int count)
{
    std::ostringstream s;
    s << "IgnoreUserPageData = " << ignore << " \n"
      << "record.address = " << address << " \n"
      << "address_offset = " << offset << " \n"
      << "record.type = " << type << " \n"
      << "recordCount = " << count << " \n";
    return s.str();
}

// A run of consecutive cells starting at index. Cells no segment covers are expected to be -1.
struct Segment {
    int index;
    std::vector<int> bytes;
};

struct FileCase {
    const char* name;
    std::string text;
    // The number of cells in the image, so the highest accepted offset is max_size - 1. In
    // address_error_at_max_size the base 65536 plus offset 0xFFFF puts the first byte at 131071,
    // which fits, and the second at 131072, which is refused.
    int max_size;
    // On failure the cases expect 40 for text that does not parse, 50 for an address outside the
    // image and 60 for a byte given two different values.
    int status;  // 0: loads
    // Counts data bytes read, not cells filled. The user page case gives 16 + 16 + 2 = 34 although
    // two cells are set, and a byte repeated with the same value counts again, so three bytes fill
    // two cells.
    int usage;   // checked on success
    // The exact text expected on stderr. The word FILE stands for the temporary path, which is not
    // known until the test runs; the test replaces its first occurrence alone, so a case may name
    // it once.
    std::string messages;
    std::vector<Segment> image;  // defined cells; every other cell must be -1
};

// The refusal of line n and why, as the reader words it for a temporary file.
std::string parse_error(int line, const std::string& why)
{
    return "Error parsing line " + std::to_string(line) + " of " + "FILE" + ": " + why + ".\nmemory = NULL\n";
}
const char* const kEof = ":00000001FF\n";

std::vector<FileCase> file_cases()
{
    // One record with 255 data bytes, the largest count its one-byte length field can hold. Loaded
    // with max_size 255 it fills the image to the last cell.
    const std::string f255 = [] {
        uint8_t bytes[255];
        for (int i = 0; i < 255; ++i) bytes[i] = static_cast<uint8_t>(i);
        hexwriter::Writer hex;
        hex.record(0, 0, bytes, 255);
        return hex.text();
    }();
    std::vector<int> all_bytes(255);
    for (int i = 0; i < 255; ++i) all_bytes[i] = i;

    // In the first case the type 2 record holds 0x0010, which times 16 is 256, so data at offset
    // 0x0004 lands at 0x104. The type 4 record then replaces that base with 0x80000000, which maps
    // to image offset 0, so data at 0x0010 lands at 0x10. The type 3 record prints no address
    // lines, and neither it nor type 5 adds to the usage of 3 + 2 + 1 = 6.
    return {
        {"every_record_type",
         ":020000020010EC\n:03000400010203F3\n:0200000480007A\n:02001000AABB89\n"
         ":0400000312345678E5\n:040000058000002057\n:01000000CC33\n:00000001FF\n",
         0x200, 0, 6,
         // The start address (type 5) is reported but moves no data.
         address_lines(0, 256, 256, 2, 0) + address_lines(0, -2147483648, 0, 4, 2) +
             address_lines(0, -2147483616, 0, 5, 5) + "failure = 0\n",
         {{0x104, {1, 2, 3}}, {0x10, {0xAA, 0xBB}}, {0, {0xCC}}}},
        {"start_address_ahead_of_the_data",
         ":0200000480007A\n:040000058000200057\n:02200000AABB79\n:00000001FF\n", 0x4000, 0, 2,
         address_lines(0, -2147483648, 0, 4, 0) + address_lines(0, -2147475456, 0, 5, 1) + "failure = 0\n",
         {{0x2000, {0xAA, 0xBB}}}},
        // After user-page data the start address neither stores the next data nor drops it.
        {"start_address_after_the_user_page",
         ":020000048080FA\n:0100000011EE\n:040000058000000077\n:0100010022DC\n:00000001FF\n", 16, 0, 2,
         address_lines(1, -2139095040, 0x800000, 4, 0) + address_lines(1, -2147483648, 0x800000, 5, 2) +
             "failure = 0\n",
         {}},
        {"crlf_and_lower_case", ":0400100001020304e2\r\n:02000000abcd86\r\n:00000001ff\r\n", 0x20, 0, 6,
         "failure = 0\n", {{0x10, {1, 2, 3, 4}}, {0, {0xAB, 0xCD}}}},
        {"longest_record", f255 + kEof, 255, 0, 255, "failure = 0\n", {{0, all_bytes}}},
        {"last_index_of_image", ":01000F00AA46\n" + std::string(kEof), 16, 0, 1, "failure = 0\n",
         {{15, {0xAA}}}},
        {"user_page_counted_not_stored",
         ":020000048080FA\n:100000005A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A50\n"
         ":1001F000A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5AF\n:0200000480007A\n:020000000708EF\n:00000001FF\n",
         512, 0, 34,
         address_lines(1, -2139095040, 0x800000, 4, 0) + address_lines(0, -2147483648, 0, 4, 3) +
             "failure = 0\n",
         {{0, {7, 8}}}},
        // The same byte twice: the same value is harmless, another value is a contradiction.
        {"byte_defined_twice_alike", ":0200100041426B\n:0100110042AC\n:00000001FF\n", 0x20, 0, 3, "failure = 0\n",
         {{0x10, {0x41, 0x42}}}},
        {"byte_defined_twice_differently", ":0200100041426B\n:0100110043AB\n:00000001FF\n", 0x20, 60, 0,
         "Line 2 of FILE puts 0x43 at 0x00000011, where the file already put 0x42: it defines that byte "
         "twice.\nmemory = NULL\n",
         {}},
        {"records_after_end_ignored", ":00000001FF\n:0100000041BE\ngarbage\n", 16, 0, 0, "failure = 0\n", {}},
        {"empty_file", "", 16, 40, 0, "Error parsing the line: FILE is empty.\nmemory = NULL\n", {}},
        // Many tools end the last record with the file instead of a line end.
        {"eof_record_without_line_feed", ":0100000041BE\n:00000001FF", 16, 0, 1, "failure = 0\n", {{0, {0x41}}}},
        {"eof_record_ending_in_carriage_return", ":0100000041BE\r\n:00000001FF\r", 16, 0, 1, "failure = 0\n",
         {{0, {0x41}}}},
        {"data_record_without_line_feed_then_nothing", ":0100000041BE", 16, 40, 0,
         parse_error(2, "the file ends before its end-of-file record"), {}},
        {"blank_line", ":0100000041BE\n\n:00000001FF\n", 16, 40, 0,
         parse_error(2, "a record starts with ':' and a header of hex digits"), {}},
        // Read as bytes: a text-mode read on Windows would fold CR CR LF into an accepted CR LF.
        {"carriage_return_twice", ":0100000041BE\r\r\n:00000001FF\n", 16, 40, 0,
         parse_error(1, "the record goes on after its checksum"), {}},
        {"leading_blank", " :00000001FF\n", 16, 40, 0,
         parse_error(1, "a record starts with ':' and a header of hex digits"), {}},
        {"bad_checksum", ":0100000041BE\n:0100000041BF\n:00000001FF\n", 16, 40, 0, parse_error(2, "wrong checksum"),
         {}},
        {"short_data_field", ":0200000041BE\n:00000001FF\n", 16, 40, 0,
         parse_error(1, "the checksum holds a character that is not a hex digit"), {}},
        {"missing_eof_record", ":0100000041BE\n", 16, 40, 0,
         parse_error(2, "the file ends before its end-of-file record"), {}},
        {"unsupported_type_6", ":00000006FA\n:00000001FF\n", 16, 40, 0,
         std::string("Unsupported type. 6\n") + parse_error(1, "unsupported record type"), {}},
        {"address_error_at_max_size", ":02000004800179\n:02FFFF001122CD\n:00000001FF\n", 131072, 50, 0,
         address_lines(0, -2147418112, 65536, 4, 0) +
             "Address error. address = 131072 >= max_size = 131072 (line 2 of FILE)\nmemory = NULL\n",
         {}},
        {"offset_at_top_of_range", ":020000047FFF7C\n:02FFFF000102FD\n:00000001FF\n", 64, 50, 0,
         address_lines(0, 2147418112, 2147418112, 4, 0) +
             "Address error. address = 2147483647 >= max_size = 64 (line 2 of FILE)\nmemory = NULL\n",
         {}},
        // A start address near the top of the range leaves the data where it is.
        {"start_address_moves_nothing", ":04000005FFFFFFF00A\n:01FFFF009968\n:00000001FF\n", 64, 50, 0,
         address_lines(0, -16, 0, 5, 0) + "Address error. address = 65535 >= max_size = 64 (line 2 of FILE)\nmemory = NULL\n",
         {}},
    };
}

// GoogleTest finds this by argument-dependent lookup and uses it to show the parameter in failure
// output, so it has to stay in the same namespace as FileCase. Without it the struct would be
// printed as raw bytes.
void PrintTo(const FileCase& c, std::ostream* os) { *os << c.name; }

class HexFile : public ::testing::TestWithParam<FileCase> {};

TEST_P(HexFile, LoadsOrFailsAsExpected)
{
    const FileCase& c = GetParam();
    const std::string path = write_temp(c.text);
    const Load r = load_file(path.c_str(), c.max_size);
    // Removed before the checks, because a failing ASSERT_TRUE returns from the test at once and
    // would leave the file behind.
    unlink(path.c_str());
    std::string messages = c.messages;
    const size_t name = messages.find("FILE");
    if (name != std::string::npos) messages.replace(name, 4, path);
    EXPECT_EQ(r.messages, messages);
    if (c.status == 0) {
        ASSERT_TRUE(r.loaded);
        EXPECT_EQ(r.status, 77) << "status written on success";
        EXPECT_EQ(r.usage, c.usage);
        // The image starts out as all undefined, and the segments are laid over it, so a stray
        // byte anywhere makes the comparison fail. Cells are 16 bits wide so that -1 stays
        // distinct from a data byte of 0xFF, which is stored as 255.
        std::vector<int16_t> want(c.max_size, -1);
        for (const Segment& s : c.image)
            for (size_t i = 0; i < s.bytes.size(); ++i) want[s.index + i] = static_cast<int16_t>(s.bytes[i]);
        EXPECT_EQ(r.image, want);
    } else {
        EXPECT_FALSE(r.loaded);
        EXPECT_EQ(r.status, c.status);
    }
}

// The case name becomes part of the test name, so each must be unique and hold nothing but
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Files, HexFile, ::testing::ValuesIn(file_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Bad arguments give status 10 and a file that cannot be opened gives 20. These refusals print a
// single line, without the "memory = NULL" line that ends the failures found while reading an open
// file.
TEST(HexReader, RejectsBadArgumentsAndMissingFiles)
{
    const std::string path = write_temp(kEof);
    struct {
        const char* file;
        int max_size;
        int status;
        const char* message;
    } const cases[] = {
        {nullptr, 16, 10, "Invalid filename or max_size.\n"},
        {path.c_str(), 0, 10, "Invalid filename or max_size.\n"},
        {path.c_str(), -5, 10, "Invalid filename or max_size.\n"},
        {"/nonexistent/dir/file.hex", 16, 20,
         "Error opening the file /nonexistent/dir/file.hex: No such file or directory.\n"},
#ifndef _WIN32
        {"/", 16, 20, "Error opening the file /: Is a directory.\n"},
#endif
    };
    for (const auto& c : cases) {
        const Load r = load_file(c.file, c.max_size);
        EXPECT_FALSE(r.loaded) << c.message;
        EXPECT_EQ(r.status, c.status) << c.message;
        EXPECT_EQ(r.messages, c.message);
    }
    unlink(path.c_str());
}

// A file whose name has letters outside the Windows ANSI code page (a user's profile folder in
// Greek or Cyrillic) opens by its UTF-8 name: on Windows the narrow C library would read the name
// in the code page and not find the file.
TEST(HexReader, OpensAFileNamedInAnyLanguage)
{
    const std::string dir = portable::makeTempDir("intel_hex_names");
    ASSERT_FALSE(dir.empty());
    // The name is written as UTF-8 bytes, so it does not depend on the encoding the compiler
    // assumes for the source. The u8path calls below turn the same bytes into the platform's
    // native form to create the folder, while the reader is handed the bytes themselves.
    const std::string folder = dir + "/\xce\x95\xce\xbb\xce\xad\xce\xbd\xce\xb7 "
                               "\xd0\x9f\xd0\xb5\xd1\x82\xd1\x80\xd0\xbe\xd0\xb2\xd0\xb0";
    const std::string path = folder + "/firmware.hex";
    std::error_code error;
    ASSERT_TRUE(std::filesystem::create_directory(std::filesystem::u8path(folder), error)) << error.message();
    {
        // The inner block closes the stream, and so writes the data out, before the reader opens
        // the file.
        std::ofstream out(std::filesystem::u8path(path), std::ios::binary);
        out << ":0100000041BE\n" << kEof;
    }
    ASSERT_TRUE(std::filesystem::exists(std::filesystem::u8path(path)));

    const Load r = load_file(path.c_str(), 16);
    EXPECT_TRUE(r.loaded) << r.messages;
    // After a failed load the image is empty, so this has to stop the test before the next line
    // indexes it.
    ASSERT_EQ(16u, r.image.size());
    EXPECT_EQ(0x41, r.image[0]);
    std::filesystem::remove_all(std::filesystem::u8path(dir), error);
}

#ifndef _WIN32
// A FIFO nobody writes to is given up on after a while, in words, instead of being read as an
// empty file.
TEST(HexReader, FifoWithoutWriterSaysSo)
{
    // write_temp is used for its unique name; the FIFO is made beside that file under a name of
    // its own.
    const std::string path = write_temp("") + ".fifo";
    ASSERT_EQ(0, mkfifo(path.c_str(), 0600));
    // Nothing opens the FIFO for writing, so this call returns when the reader's own two-second
    // wait runs out. The result is the status of a file that cannot be opened, not status 40 as
    // for an empty file.
    const Load r = load_file(path.c_str(), 16);
    unlink(path.c_str());
    EXPECT_FALSE(r.loaded);
    EXPECT_EQ(20, r.status);
    EXPECT_EQ("Error opening the file " + path + ": no data within 2 s.\n", r.messages);
}
#endif

// flash-user's reader: the user page addressed from 0 or at its own base 0x80800000; any byte
// elsewhere (the flash's own addresses included) refuses the file.
TEST(HexReader, UserPageInBothAddressForms)
{
    // Two bytes at offset 0 and two at 0x1FE, the first and last cells of the 512-byte page, so
    // both edges are tried.
    const std::string data = ":02000000AABB99\n:0201FE00CCDD56\n";
    const std::string atBase = ":020000048080FA\n" + data;
    const std::string flash = ":0200000480007A\n:02200000EEFFF1\n";
    const std::string outside = "0x80002000, outside the user page (0x80800000-0x808001FF, or 0x0-0x1FF): "
                                "flash-user programs the user page alone.\n";
    struct {
        const char* name;
        std::string text;
        int status;
        std::string message;  // the refusal line
    } const cases[] = {
        {"from zero", data + kEof, 0, ""},
        {"at the page's base", atBase + kEof, 0, ""},
        {"flash then user page", flash + atBase + kEof, 50, "Line 2 of FILE puts data at " + std::string(outside)},
        {"user page then flash", atBase + flash + kEof, 50, "Line 5 of FILE puts data at " + std::string(outside)},
        {"the flash's base", ":0200000480007A\n" + data + kEof, 50,
         "Line 2 of FILE puts data at 0x80000000, outside the user page (0x80800000-0x808001FF, or 0x0-0x1FF): "
         "flash-user programs the user page alone.\n"},
        {"past the page's end", ":020000048080FA\n:0201FF00CCDD55\n" + std::string(kEof), 50,
         "Line 2 of FILE puts data at 0x808001FF, outside the user page (0x80800000-0x808001FF, or 0x0-0x1FF): "
         "flash-user programs the user page alone.\n"},
    };
    // In "past the page's end" two bytes start at 0x1FF: the first still fits and the second does
    // not. The message gives the address where the record starts, 0x808001FF.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = write_temp(c.text);
        // The reader adds to the counts it is handed, so they have to start at zero for the byte
        // count below to be 4.
        hex_counts counts = {};
        int status = 77;
        int16_t* image = nullptr;
        const std::string messages =
            capture_stderr([&] { image = intel_hex_read_user_page(path.c_str(), 512, &counts, &status); });
        unlink(path.c_str());
        if (c.status == 0) {
            ASSERT_NE(nullptr, image) << messages;
            std::vector<int16_t> want(512, -1);
            want[0] = 0xAA, want[1] = 0xBB, want[0x1FE] = 0xCC, want[0x1FF] = 0xDD;
            EXPECT_EQ(want, std::vector<int16_t>(image, image + 512));
            EXPECT_EQ(4, counts.bytes);
            free(image);
        } else {
            EXPECT_EQ(nullptr, image);
            EXPECT_EQ(c.status, status);
            std::string message = c.message;
            message.replace(message.find("FILE"), 4, path);
            // A search, not a comparison, because the reader also prints lines for the address
            // records it met before the refusal.
            EXPECT_NE(std::string::npos, messages.find(message)) << messages;
        }
    }
}

// The flash commands' readers. AVR32: a file at the chip's addresses has its RAM data (below
// 0x80000000) left out and counted, wherever it stands; a file without data there is addressed
// from the flash's start. 8051 and AVR take addresses whole: nothing is folded onto offsets.
TEST(HexReader, LayoutOfTheTargetsMemory)
{
    const auto hex = [](uint32_t address, std::vector<uint8_t> bytes) {
        hexwriter::Writer w;
        w.data(address, bytes.data(), bytes.size());
        return w.text();
    };
    const std::string flash = hex(0x80000010, {1, 2, 3, 4});
    // Six bytes from 0x10 and one at 0x4000 make the 7 bytes below the flash that the cases
    // expect, with 0x10 as the first address and 0x4000 as the last.
    const std::string ram = hex(0x10, {9, 9, 9, 9, 9, 9}) + hex(0x4000, {7});  // beyond the image too
    const std::string user = hex(0x80800000, {5});
    struct Case {
        const char* name;
        // The same text can load or fail by layout alone. Data at 0x80000010 lands at offset 0x10
        // under the AVR32 layout; under HEX_LAYOUT_OFFSETS it is taken as offset 2147483664 and
        // refused against 64 cells.
        hex_layout layout;
        std::string text;
        int status;
        std::vector<int> head;  // the image's first cells (the rest: -1)
        // Bytes left out because they lie below the flash. Each one given counts, so 0x10 defined
        // twice with different values adds 2 and is not refused, whereas the same contradiction
        // inside the flash gives status 60.
        int64_t below;
        uint32_t first, last;
        std::string refusal;  // a line the reader must print
    } const cases[] = {
        {"ram first", HEX_LAYOUT_AVR32_FLASH, ram + flash, 0, {}, 7, 0x10, 0x4000, ""},
        {"ram last", HEX_LAYOUT_AVR32_FLASH, flash + ram, 0, {}, 7, 0x10, 0x4000, ""},
        {"ram and user page", HEX_LAYOUT_AVR32_FLASH, ram + user, 0, {-1}, 7, 0x10, 0x4000, ""},
        {"offsets", HEX_LAYOUT_AVR32_FLASH, hex(0x10, {1, 2, 3, 4}), 0, {}, 0, 0, 0, ""},
        {"offsets past the end", HEX_LAYOUT_AVR32_FLASH, ram, 50, {}, 0, 0, 0,
         "Address error. address = 16384 >= max_size = 64 (line 4 of FILE)\n"},
        {"offsets defined twice", HEX_LAYOUT_AVR32_FLASH, hex(0x10, {1}) + hex(0x10, {2}), 60, {}, 0, 0, 0,
         "Line 4 of FILE puts 0x02 at 0x00000010, where the file already put 0x01: it defines that byte twice.\n"},
        {"ram defined twice, left out", HEX_LAYOUT_AVR32_FLASH, hex(0x10, {1}) + hex(0x10, {2}) + flash, 0, {}, 2,
         0x10, 0x10, ""},
        {"flash defined twice", HEX_LAYOUT_AVR32_FLASH, flash + hex(0x80000013, {5}), 60, {}, 0, 0, 0,
         "Line 4 of FILE puts 0x05 at 0x80000013, where the file already put 0x04: it defines that byte twice.\n"},
        {"avr offsets", HEX_LAYOUT_OFFSETS, hex(0x10, {1, 2, 3, 4}), 0, {}, 0, 0, 0, ""},
        {"avr at 0x80000010", HEX_LAYOUT_OFFSETS, flash, 50, {}, 0, 0, 0,
         "Address error. address = 2147483664 >= max_size = 64 (line 2 of FILE)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = write_temp(c.text + kEof);
        hex_counts counts = {};
        int status = 77;
        int16_t* image = nullptr;
        const std::string messages =
            capture_stderr([&] { image = intel_hex_read_memory(path.c_str(), 64, c.layout, &counts, &status); });
        unlink(path.c_str());
        if (c.status != 0) {
            EXPECT_EQ(nullptr, image);
            EXPECT_EQ(c.status, status);
            std::string refusal = c.refusal;
            // A case with a non-zero status must have FILE in its refusal: find would otherwise
            // return npos and replace would throw.
            refusal.replace(refusal.find("FILE"), 4, path);
            EXPECT_NE(std::string::npos, messages.find(refusal)) << messages;
            // Null when the refusal worked, and then free does nothing; if the reader wrongly
            // returned an image, it is still released.
            free(image);
            continue;
        }
        ASSERT_NE(nullptr, image) << messages;
        std::vector<int16_t> want(64, -1);
        // An empty head means the usual result, 1 to 4 at offset 0x10. A head starting with -1
        // means an image with nothing in it, as when the file holds RAM and user page data alone.
        if (c.head.empty() || c.head[0] != -1) {
            for (int i = 0; i < 4; ++i) want[0x10 + i] = static_cast<int16_t>(i + 1);
        }
        EXPECT_EQ(want, std::vector<int16_t>(image, image + 64));
        EXPECT_EQ(c.below, counts.below_flash);
        if (c.below > 0) {
            EXPECT_EQ(c.first, counts.below_first);
            EXPECT_EQ(c.last, counts.below_last);
        }
        free(image);
    }
}

// A 4.4 GB file holds more data bytes than an int counts; the counts must go on past it
// (started near the top here instead of feeding gigabytes through the reader).
TEST(HexReader, CountsGoPastTheRangeOfInt)
{
    const std::string path = write_temp(":0200000480007A\n:03000000010203F7\n:00000001FF\n");
    const int64_t top = INT32_MAX;
    // The first two fields are the data bytes and the records. Starting at top - 1 and top, the
    // file's 3 bytes and 3 records carry them to top + 2 and top + 3, both beyond INT32_MAX. The
    // address record is printed with the count before it, which is still 2147483647.
    hex_counts counts = {top - 1, top, 0, 0, 0, 0};
    int status = 0;
    bool loaded = false;
    const std::string messages = capture_stderr([&] {
        int16_t* image = intel_hex_read(path.c_str(), 16, &counts, &status);
        loaded = image != nullptr;
        free(image);
    });
    unlink(path.c_str());
    EXPECT_TRUE(loaded);
    EXPECT_EQ(top + 2, counts.bytes);
    EXPECT_EQ(top + 3, counts.records);
    EXPECT_EQ("IgnoreUserPageData = 0 \nrecord.address = -2147483648 \naddress_offset = 0 \n"
              "record.type = 4 \nrecordCount = 2147483647 \nfailure = 0\n",
              messages);
}

// Reads the file twice through "STDIN" and exits 0 when the first read loads it and the
// second fails with status 20.
[[noreturn]] void read_stdin_twice(const std::string& path)
{
    const int fd = open(path.c_str(), O_RDONLY);
    // Puts the file in place of descriptor 0, where the reader looks when the name is "STDIN".
    // This changes the whole process, so the function is meant to run in a death test's child, and
    // it ends that child itself.
    dup2(fd, 0);
    int usage = 0, status = 0;
    int16_t* first = intel_hex_to_buffer("STDIN", 4, &usage, &status);
    // Status is still the 0 it was set to, as the reader leaves it untouched on success. The null
    // test comes first, so the cells are not read after a failed load.
    const bool first_ok = first && first[0] == 0x41 && first[1] == -1 && usage == 1 && status == 0;
    free(first);
    int16_t* second = intel_hex_to_buffer("STDIN", 4, &usage, &status);
    const bool second_ok = second == nullptr && status == 20;
    // Shows the parent which of the two reads went wrong; its pattern expects "done 1 1".
    fprintf(stderr, "done %d %d\n", first_ok, second_ok);
    exit(first_ok && second_ok ? 0 : 1);
}

// Reads a file whose line ends in CR CR LF through "STDIN": exits 0 when it is refused, as
// it is when read as bytes.
[[noreturn]] void read_stdin_as_bytes(const std::string& path)
{
    const int fd = open(path.c_str(), O_RDONLY);
    dup2(fd, 0);
    int usage = 0, status = 0;
    int16_t* image = intel_hex_to_buffer("STDIN", 4, &usage, &status);
    const bool refused = image == nullptr && status == 40;
    free(image);
    exit(refused ? 0 : 1);
}

#ifndef _WIN32
// Loads a 2 GiB image under an address-space limit that cannot hold it.
[[noreturn]] void load_beyond_address_space(const std::string& path)
{
    long pages = 0;
    // The first number in statm is the process's total size in pages. Where the file cannot be
    // read, pages stays 0 and the limit comes down to the headroom alone.
    if (FILE* f = fopen("/proc/self/statm", "r")) {
        if (fscanf(f, "%ld", &pages) != 1) pages = 0;
        fclose(f);
    }
    // What the process already occupies plus 64 MiB: enough to open and parse the file, far too
    // little for the image. The limit stays for the rest of the process, so this too must run in a
    // child that exits.
    const rlim_t limit = static_cast<rlim_t>(pages) * sysconf(_SC_PAGESIZE) + (64u << 20);
    const rlimit rl{limit, limit};
    setrlimit(RLIMIT_AS, &rl);
    int usage = 0, status = 0;
    // 1 << 30 cells of 2 bytes each come to 2 GiB. The file holds nothing but an end-of-file
    // record, so the allocation is the one thing that can fail on size.
    int16_t* image = intel_hex_to_buffer(path.c_str(), 1 << 30, &usage, &status);
    exit(image == nullptr && status == 30 ? 0 : 1);
}
#endif

// Standard input is closed after one read; a second read must fail like an unopenable file.
TEST(HexReaderDeathTest, StdinReadsOnceThenFailsCleanly)
{
    const std::string path = write_temp(":0100000041BE\n:00000001FF\n");
    // EXPECT_EXIT runs the function in a child process and matches the pattern against the child's
    // stderr. "failure = 0" comes from the first read and the error line from the second.
    EXPECT_EXIT(read_stdin_twice(path), ::testing::ExitedWithCode(0),
                "failure = 0\nError opening the file: standard input was read already.\ndone 1 1\n");
    unlink(path.c_str());
}

TEST(HexReaderDeathTest, StdinIsReadAsBytes)
{
    const std::string path = write_temp(":0100000041BE\r\r\n:00000001FF\n");
    EXPECT_EXIT(read_stdin_as_bytes(path), ::testing::ExitedWithCode(0),
                "Error parsing line 1 of standard input: the record goes on after its checksum.");
    unlink(path.c_str());
}

TEST(HexReaderDeathTest, AllocationFailureReportsStatus30)
{
#if defined(_WIN32)
    GTEST_SKIP() << "needs an address-space limit (setrlimit), which Windows does not have";
#elif defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "address space limits do not mix with the address sanitizer";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    // Clang announces the sanitizer through __has_feature and GCC through the macro tested above.
    // The call stands in a nested #if because a preprocessor without __has_feature could not parse
    // it in the same condition.
    GTEST_SKIP() << "address space limits do not mix with the address sanitizer";
#endif
#endif
#ifndef _WIN32
    const std::string path = write_temp(kEof);
    // Anchored at both ends, so the allocation message must be the child's whole output; anything
    // else printed on the way would fail the test.
    EXPECT_EXIT(load_beyond_address_space(path), ::testing::ExitedWithCode(0),
                "^Error getting the needed memory.\n$");
    unlink(path.c_str());
#endif
}

// One line through parse_hex_line: its result code, exactly the accepted syntax.
struct LineCase {
    const char* text;
    // Zero for an accepted line. The codes follow the order of the line: -1 nothing to read, -2 a
    // bad start or header, -3 input ending in the data, -4 a bad character in the data, -5 input
    // ending before the checksum, -6 a bad or half checksum, -7 anything but a line end after it.
    int result;
};

// PrintToString escapes control characters, so the CR and LF that set many of these cases apart
// can be seen in the output.
void PrintTo(const LineCase& c, std::ostream* os) { *os << ::testing::PrintToString(std::string(c.text)); }

class HexLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(HexLine, ParsesExactlyTheLineFormat)
{
    const LineCase& c = GetParam();
    std::string text = c.text;
    // The empty line is read from the null device, which is at its end from the start, instead of
    // from a stream over zero bytes.
    FILE* fp = text.empty() ? fopen(portable::nullDevice(), "r") : portable::readStream(text.data(), text.size());
    ASSERT_NE(fp, nullptr);
    hex_record record{};
    EXPECT_EQ(parse_hex_line(fp, &record), c.result) << "line: " << c.text;
    fclose(fp);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, HexLine,
    ::testing::Values(LineCase{":00000001FF\n", 0}, LineCase{":00000001FF\r\n", 0},
                      LineCase{":0100000041be\n", 0}, LineCase{"", -1}, LineCase{"\n", -2},
                      LineCase{" :00000001FF\n", -2}, LineCase{";00000001FF\n", -2},
                      LineCase{":0000000\n", -2}, LineCase{":0000g001FF\n", -2},
                      LineCase{":+0000001FF\n", -2}, LineCase{":0x000001FF\n", -2},
                      LineCase{": 0000001FF\n", -2}, LineCase{":02000000", -3},
                      LineCase{":0200000041", -3}, LineCase{":0200000041\n", -4},
                      LineCase{":020000004 41BE\n", -4}, LineCase{":02000000414\n", -4},
                      LineCase{":0100000041", -5}, LineCase{":0100000041B\n", -6},
                      LineCase{":0100000041B", -6}, LineCase{":0100000041BE", 0},
                      LineCase{":0100000041BE\r", 0}, LineCase{":0100000041BE\r\r\n", -7},
                      LineCase{":0100000041BE \n", -7}));

TEST(HexLineFields, FillsTheRecord)
{
    char text[] = ":03ABCD00C0FFEE9A\r\n:00000001FF\n";
    FILE* fp = portable::readStream(text, strlen(text));
    ASSERT_NE(fp, nullptr);
    hex_record r{};
    // The line's sum has the low byte 0x28, so 0xD8 would be its matching checksum, not 0x9A, and
    // the result is still 0. parse_hex_line judges the syntax alone and leaves the checksum to
    // check_hex_record.
    ASSERT_EQ(parse_hex_line(fp, &r), 0);
    EXPECT_EQ(r.count, 3u);
    EXPECT_EQ(r.address, 0xABCDu);
    EXPECT_EQ(r.type, 0u);
    EXPECT_EQ(r.checksum, 0x9Au);
    EXPECT_EQ(r.data[0], 0xC0);
    EXPECT_EQ(r.data[1], 0xFF);
    EXPECT_EQ(r.data[2], 0xEE);
    // The stream is left at the start of the next line.
    ASSERT_EQ(parse_hex_line(fp, &r), 0);
    EXPECT_EQ(r.type, 1u);
    fclose(fp);
}

struct CheckCase {
    const char* line;
    // Zero passes. The cases expect -1 for the checksum, -2 for an end-of-file record with data,
    // -3, -4 and -6 for a type 2, 4 or 5 record with a wrong count or address field, and -5 for an
    // unknown type. Type 2 also gives -3 for the segment 0x1001, where 0x1000 passes. Type 3 gives
    // -8 here, yet a file holding one still loads, as every_record_type shows.
    int result;
};

void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.line; }

class HexCheck : public ::testing::TestWithParam<CheckCase> {};

TEST_P(HexCheck, ValidatesChecksumAndTypeRules)
{
    const CheckCase& c = GetParam();
    std::string text = std::string(c.line) + "\n";
    FILE* fp = portable::readStream(text.data(), text.size());
    ASSERT_NE(fp, nullptr);
    hex_record record{};
    // The line has to parse first, so that the code compared below comes from the check and not
    // from the syntax.
    ASSERT_EQ(parse_hex_line(fp, &record), 0) << c.line;
    fclose(fp);
    std::string messages = capture_stderr([&] { EXPECT_EQ(check_hex_record(&record), c.result) << c.line; });
    // The unknown type is the one result that prints something; for the other codes the wording is
    // left to the caller.
    if (c.result == -5)
        EXPECT_EQ(messages, "Unsupported type. " + std::to_string(record.type) + "\n");
    else
        EXPECT_EQ(messages, "");
}

INSTANTIATE_TEST_SUITE_P(
    Records, HexCheck,
    ::testing::Values(CheckCase{":0100000041BE", 0}, CheckCase{":0100000041BF", -1},
                      CheckCase{":00000001FE", -1}, CheckCase{":00000001FF", 0},
                      CheckCase{":0100000100FE", -2}, CheckCase{":020000021000EC", 0},
                      CheckCase{":020002021000EA", -3}, CheckCase{":0100000210ED", -3},
                      CheckCase{":020000021001EB", -3}, CheckCase{":0400000312345678E5", -8},
                      CheckCase{":020000041234B4", 0}, CheckCase{":020001041234B3", -4},
                      CheckCase{":03000004123400B3", -4}, CheckCase{":0400000501020304ED", 0},
                      CheckCase{":020000050102F6", -6}, CheckCase{":0400080501020304E5", -6},
                      CheckCase{":00000006FA", -5}, CheckCase{":000000FF01", -5}));

TEST(HexRecordChecksum, IsTheLowByteOfTheSum)
{
    hex_record r{};
    r.count = 2;
    r.type = 0;
    r.address = 0x1234;
    r.data[0] = 0xF0;
    r.data[1] = 0x20;
    r.checksum = 0;
    // The address goes in as its two separate bytes, 0x12 and 0x34. The sum is 0x158, so the
    // result is 0x58.
    EXPECT_EQ(hex_record_checksum(&r), (2 + 0x12 + 0x34 + 0xF0 + 0x20) & 0xFF);
    // The checksum that completes the sum is 0x100 - 0x58 = 0xA8. Then 0x158 + 0xA8 = 0x200, whose
    // low byte is 0, which is how a valid record is recognised.
    r.checksum = 0x100 - ((2 + 0x12 + 0x34 + 0xF0 + 0x20) & 0xFF);
    EXPECT_EQ(hex_record_checksum(&r), 0);
}

// Type 2 multiplies its 16-bit value by 16, type 4 moves it to the upper half of the address, and
// type 5 takes four bytes, highest first. The results must stay unsigned: 0xFFFF0000 and
// 0xDEADBEEF do not fit in a signed 32-bit int.
TEST(HexAddress, ConvertsAddressRecordsWithoutOverflow)
{
    struct {
        uint32_t type;
        uint8_t data[4];
        uint32_t address;
    } const cases[] = {
        {2, {0xFF, 0xFF, 0, 0}, 0xFFFF0u},       {2, {0x00, 0x10, 0, 0}, 0x100u},
        {4, {0xFF, 0xFF, 0, 0}, 0xFFFF0000u},    {4, {0x80, 0x80, 0, 0}, 0x80800000u},
        {5, {0xDE, 0xAD, 0xBE, 0xEF}, 0xDEADBEEFu}, {0, {0xFF, 0xFF, 0xFF, 0xFF}, 0x1234u},
        {1, {0xFF, 0xFF, 0xFF, 0xFF}, 0x1234u},
    };
    for (const auto& c : cases) {
        hex_record r{};
        r.type = c.type;
        // A starting value that shows what the conversion does with the old address: types 2, 4
        // and 5 replace it outright, while types 0 and 1 must leave it at 0x1234 even though their
        // data bytes are all 0xFF.
        r.address = 0x1234;
        memcpy(r.data, c.data, 4);
        convert_hex_address(&r);
        EXPECT_EQ(r.address, c.address) << "type " << c.type;
    }
}

}  // namespace
