// The carried firmware: its shape as Intel HEX text, how the engine reads it, and the private
// file it is written to.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "FirmwareImage.h"
#include "commands/commands.h"
#include "dfusim.h"

namespace {

struct Record
{
    int count, offset, type;
    std::vector<uint8_t> data;
};

int hexValue (char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;  // lower case does not belong in this text
}

// Parses one line strictly; fails the test on anything but upper-case hex with a valid checksum.
Record parseLine (const std::string& line)
{
    Record r {};
    EXPECT_EQ (line[0], ':') << line;
    std::vector<int> bytes;

    for (size_t i = 1; i + 1 < line.size(); i += 2)
    {
        const int hi = hexValue (line[i]), lo = hexValue (line[i + 1]);
        EXPECT_TRUE (hi >= 0 && lo >= 0) << line;
        bytes.push_back (hi * 16 + lo);
    }

    EXPECT_EQ (line.size() % 2, 1u) << line;
    EXPECT_GE (bytes.size(), 5u) << line;
    if (bytes.size() < 5) return r;

    int sum = 0;
    for (int b : bytes) sum += b;
    EXPECT_EQ (sum & 0xFF, 0) << "checksum: " << line;

    r.count = bytes[0];
    r.offset = bytes[1] * 256 + bytes[2];
    r.type = bytes[3];
    EXPECT_EQ ((size_t) r.count, bytes.size() - 5) << line;
    for (size_t i = 4; i + 1 < bytes.size(); ++i)
        r.data.push_back ((uint8_t) bytes[i]);
    return r;
}

struct Image
{
    std::vector<std::string> lines;
    std::vector<Record> records;
    std::map<uint64_t, uint8_t> bytes;      // by 32-bit address
    std::vector<std::pair<uint64_t, uint64_t>> ranges;  // contiguous [first, last] in file order
};

Image readFirmware()
{
    Image image;
    const std::string text (reinterpret_cast<const char*> (firmwareHex), (size_t) firmwareHexSize);
    size_t pos = 0;

    while (pos < text.size())
    {
        const auto end = text.find ('\n', pos);
        EXPECT_NE (end, std::string::npos) << "last line without a line feed";
        if (end == std::string::npos) break;
        image.lines.push_back (text.substr (pos, end - pos));
        pos = end + 1;
    }

    uint64_t upper = 0;
    for (const auto& line : image.lines)
    {
        const auto r = parseLine (line);
        image.records.push_back (r);

        if (r.type == 4)
            upper = (uint64_t) (r.data[0] * 256 + r.data[1]) << 16;

        if (r.type != 0)
            continue;

        const uint64_t first = upper + (uint64_t) r.offset;
        if (! image.ranges.empty() && image.ranges.back().second + 1 == first)
            image.ranges.back().second = first + r.data.size() - 1;
        else
            image.ranges.push_back ({ first, first + r.data.size() - 1 });

        for (size_t i = 0; i < r.data.size(); ++i)
            EXPECT_TRUE (image.bytes.emplace (first + i, r.data[i]).second) << "address given twice: " << line;
    }

    return image;
}

bool allZero (const Image& image, uint64_t first, uint64_t last)
{
    for (auto a = first; a <= last; ++a)
        if (image.bytes.at (a) != 0)
            return false;
    return true;
}

std::string makeTempDir()
{
    char name[] = "/tmp/job-tests-XXXXXX";
    EXPECT_NE (mkdtemp (name), nullptr);
    return name;
}

std::string readFile (const std::string& path)
{
    std::string text;
    if (FILE* f = fopen (path.c_str(), "rb"))
    {
        char chunk[65536];
        size_t n;
        while ((n = fread (chunk, 1, sizeof chunk, f)) > 0) text.append (chunk, n);
        fclose (f);
    }
    return text;
}

}  // namespace

TEST (FirmwareImage, HasTheShapeOfThePedalFirmware)
{
    const std::string text (reinterpret_cast<const char*> (firmwareHex), (size_t) firmwareHexSize);
    EXPECT_EQ (firmwareHexSize, 408100);
    EXPECT_EQ (text.find ('\r'), std::string::npos);
    EXPECT_EQ (text.find ('\0'), std::string::npos);
    ASSERT_EQ (text.back(), '\n');

    const auto image = readFirmware();
    ASSERT_EQ (image.lines.size(), 9282u);

    size_t longest = 0;
    for (const auto& line : image.lines)
        longest = std::max (longest, line.size());
    EXPECT_EQ (longest, 43u);

    std::map<std::pair<int, int>, int> byTypeAndCount;
    for (const auto& r : image.records)
        ++byTypeAndCount[{ r.type, r.count }];
    const std::map<std::pair<int, int>, int> expectedCounts = {
        { { 0, 16 }, 9265 }, { { 0, 12 }, 5 }, { { 0, 8 }, 5 }, { { 0, 4 }, 2 },
        { { 4, 2 }, 3 }, { { 5, 4 }, 1 }, { { 1, 0 }, 1 },
    };
    EXPECT_EQ (byTypeAndCount, expectedCounts);

    // The address records and the closing records, exactly and in place.
    std::vector<std::string> special;
    for (const auto& line : image.lines)
        if (line.compare (7, 2, "00") != 0)
            special.push_back (line);
    const std::vector<std::string> expectedSpecial = { ":0200000480007A", ":02000004800179", ":020000048080FA",
                                                       ":040000058000000077", ":00000001FF" };
    EXPECT_EQ (special, expectedSpecial);
    EXPECT_EQ (image.lines[image.lines.size() - 2], ":040000058000000077");
    EXPECT_EQ (image.lines.back(), ":00000001FF");
    EXPECT_EQ (image.lines[0].compare (7, 2, "00"), 0) << "the zero block comes before any address record";

    const std::vector<std::pair<uint64_t, uint64_t>> expectedRanges = {
        { 0x000017F8, 0x000070B7 },
        { 0x80000000, 0x8001925B },
        { 0x80019400, 0x8001EC27 },
        { 0x80800000, 0x80800037 },
    };
    EXPECT_EQ (image.ranges, expectedRanges);
    EXPECT_EQ (image.bytes.size(), 148348u);

    EXPECT_TRUE (allZero (image, 0x000017F8, 0x000070B7));
    EXPECT_TRUE (allZero (image, 0x80800000, 0x80800037));

    // The bootloader area: one non-zero word at its start, zeros after it.
    const uint32_t word = (uint32_t) image.bytes.at (0x80000000) << 24 | (uint32_t) image.bytes.at (0x80000001) << 16
                          | (uint32_t) image.bytes.at (0x80000002) << 8 | image.bytes.at (0x80000003);
    EXPECT_NE (word, 0u);
    EXPECT_TRUE (allZero (image, 0x80000004, 0x80001FFF));

    // The application is real-looking data, not a fill pattern.
    size_t nonZero = 0, application = 0;
    std::map<uint8_t, int> values;
    for (const auto& [address, value] : image.bytes)
    {
        if (address < 0x80002000 || address >= 0x80800000)
            continue;
        ++application;
        nonZero += value != 0;
        ++values[value];
    }
    EXPECT_GT (nonZero, application * 9 / 10);
    EXPECT_GT (values.size(), 200u);
}

TEST (FirmwareImage, EngineFlashesItWithTheBootloaderAreaSuppressed)
{
    const auto dir = makeTempDir();
    std::string path;
    {
        FirmwareFile file { juce::File (dir) };
        ASSERT_TRUE (writeFirmwareFile (file));
        path = file.getFullPathName().toStdString();

        dfusim::Config config;
        dfusim::configure (config);

        std::vector<std::string> words = { "brakka", "at32uc3b0128", "flash", "--suppress-bootloader-mem", path };
        std::vector<char*> argv;
        for (auto& w : words) argv.push_back (&w[0]);
        argv.push_back (nullptr);

        // The engine reports on the standard error stream; catch it in a file.
        const auto errPath = dir + "/stderr.txt";
        fflush (stderr);
        const int saved = dup (2);
        FILE* err = fopen (errPath.c_str(), "w");
        ASSERT_NE (err, nullptr);
        dup2 (fileno (err), 2);
        const int code = programmer_main ((int) words.size(), argv.data());
        fflush (stderr);
        dup2 (saved, 2);
        close (saved);
        fclose (err);
        const auto output = readFile (errPath);
        unlink (errPath.c_str());

        EXPECT_EQ (code, 0) << output;
        EXPECT_NE (output.find ("148348 bytes used (120.73%)\n"), std::string::npos) << output;

        // The application landed where it is linked; the bootloader area was left alone.
        const auto image = readFirmware();
        const auto& flash = dfusim::flash();
        ASSERT_GE (flash.size(), 0x1EC28u);
        int mismatches = 0;
        for (uint64_t a = 0x80002000; a <= 0x8001EC27; ++a)
        {
            const auto it = image.bytes.find (a);
            if (it != image.bytes.end() && flash[a - 0x80000000] != it->second)
                ++mismatches;
        }
        EXPECT_EQ (mismatches, 0);
    }
    rmdir (dir.c_str());
}

TEST (FirmwareFile, IsWrittenPrivatelyReplacedWholeAndRemoved)
{
    const auto dir = makeTempDir();
    std::string path, privateDir;
    {
        FirmwareFile file { juce::File (dir) };

        // Nothing is made until the file is first needed.
        EXPECT_TRUE (file.getFullPathName().isEmpty());
        EXPECT_TRUE (juce::File (dir).findChildFiles (juce::File::findFilesAndDirectories, false).isEmpty());

        ASSERT_TRUE (writeFirmwareFile (file));
        path = file.getFullPathName().toStdString();
        privateDir = juce::File (path).getParentDirectory().getFullPathName().toStdString();
        EXPECT_EQ (juce::File (path).getFileName(), "KestrinFirmware.hex");
        EXPECT_EQ (juce::File (privateDir).getParentDirectory().getFullPathName().toStdString(), dir);

        struct stat st {};
        ASSERT_EQ (lstat (privateDir.c_str(), &st), 0);
        EXPECT_EQ (st.st_mode & 07777, 0700u);
        ASSERT_EQ (lstat (path.c_str(), &st), 0);
        EXPECT_TRUE (S_ISREG (st.st_mode));
        EXPECT_EQ (st.st_mode & 07777, 0600u);
        EXPECT_EQ (readFile (path), std::string (reinterpret_cast<const char*> (firmwareHex), (size_t) firmwareHexSize));

        // A second write replaces the first completely, even when shorter, in the same folder.
        ASSERT_TRUE (file.write ("short", 5));
        EXPECT_EQ (file.getFullPathName().toStdString(), path);
        EXPECT_EQ (readFile (path), "short");

        // Whatever has the name is replaced, never written through.
        const auto victim = dir + "/victim";
        { FILE* f = fopen (victim.c_str(), "w"); ASSERT_NE (f, nullptr); fputs ("keep", f); fclose (f); }
        unlink (path.c_str());
        ASSERT_EQ (symlink (victim.c_str(), path.c_str()), 0);
        ASSERT_TRUE (file.write ("new", 3));
        EXPECT_EQ (readFile (victim), "keep");
        ASSERT_EQ (lstat (path.c_str(), &st), 0);
        EXPECT_TRUE (S_ISREG (st.st_mode));
        EXPECT_EQ (readFile (path), "new");
        unlink (victim.c_str());

        // Each owner gets its own folder.
        FirmwareFile other { juce::File (dir) };
        ASSERT_TRUE (other.write ("x", 1));
        EXPECT_NE (other.getFullPathName().toStdString(), path);
    }
    EXPECT_NE (access (path.c_str(), F_OK), 0);
    EXPECT_NE (access (privateDir.c_str(), F_OK), 0);
    EXPECT_EQ (rmdir (dir.c_str()), 0) << "something was left in the temporary directory";
}

// Between two writes the folder goes (a temporary-file cleaner) or something else takes its
// name (another user, a link, a mode anyone may enter): the next write makes a new private
// folder and leaves whatever now has the old name alone.
TEST (FirmwareFile, AFolderThatVanishedOrWasReplacedIsGivenUpForANewOne)
{
    const uid_t stranger = 4242;

    struct Case
    {
        const char* name;
        std::function<void (const std::string& folder, const std::string& dir)> change;
        bool oldNameRemains;  // something we must not touch keeps the name
    };

    const auto removeOurs = [] (const std::string& folder) {
        unlink ((folder + "/KestrinFirmware.hex").c_str());
        ASSERT_EQ (rmdir (folder.c_str()), 0);
    };

    const std::vector<Case> cases = {
        { "vanished", [&] (const std::string& folder, const std::string&) { removeOurs (folder); }, false },
        { "replaced by another user's folder, open to all",
          [&] (const std::string& folder, const std::string&) {
              removeOurs (folder);
              ASSERT_EQ (mkdir (folder.c_str(), 0777), 0);
              ASSERT_EQ (chmod (folder.c_str(), 0777), 0);
              ASSERT_EQ (chown (folder.c_str(), stranger, stranger), 0) << "the test needs root";
          },
          true },
        { "replaced by another user's private folder",
          [&] (const std::string& folder, const std::string&) {
              removeOurs (folder);
              ASSERT_EQ (mkdir (folder.c_str(), 0700), 0);
              ASSERT_EQ (chown (folder.c_str(), stranger, stranger), 0) << "the test needs root";
          },
          true },
        { "replaced by a link to a folder of ours",
          [&] (const std::string& folder, const std::string& dir) {
              removeOurs (folder);
              const auto elsewhere = dir + "/elsewhere";
              ASSERT_EQ (mkdir (elsewhere.c_str(), 0700), 0);
              ASSERT_EQ (symlink (elsewhere.c_str(), folder.c_str()), 0);
          },
          true },
        { "renamed away, a folder of ours in its place",
          [&] (const std::string& folder, const std::string& dir) {
              ASSERT_EQ (rename (folder.c_str(), (dir + "/moved").c_str()), 0);
              ASSERT_EQ (mkdir (folder.c_str(), 0700), 0);
          },
          true },
        { "opened to everyone",
          [&] (const std::string& folder, const std::string&) { ASSERT_EQ (chmod (folder.c_str(), 0777), 0); },
          false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto dir = makeTempDir();
        std::string first, firstFolder, second;
        struct stat planted {};
        {
            FirmwareFile file { juce::File (dir) };
            ASSERT_TRUE (file.write ("old", 3));
            first = file.getFullPathName().toStdString();
            firstFolder = first.substr (0, first.rfind ('/'));

            c.change (firstFolder, dir);
            if (c.oldNameRemains)
            {
                ASSERT_EQ (lstat (firstFolder.c_str(), &planted), 0);
            }

            ASSERT_TRUE (writeFirmwareFile (file));
            second = file.getFullPathName().toStdString();
            const auto secondFolder = second.substr (0, second.rfind ('/'));

            // A fresh folder of ours holds the firmware, and that is the path handed on.
            EXPECT_NE (secondFolder, firstFolder);
            struct stat st {};
            ASSERT_EQ (lstat (secondFolder.c_str(), &st), 0);
            EXPECT_TRUE (S_ISDIR (st.st_mode));
            EXPECT_EQ (st.st_uid, geteuid());
            EXPECT_EQ (st.st_mode & 07777, 0700u);
            EXPECT_EQ (readFile (second), std::string (reinterpret_cast<const char*> (firmwareHex), (size_t) firmwareHexSize));

            // Nothing was written into what now has the old name.
            EXPECT_NE (access (first.c_str(), F_OK), 0);
        }

        // The new folder is gone with the file; what has the old name was left as it was.
        EXPECT_NE (access (second.c_str(), F_OK), 0);
        EXPECT_NE (access (second.substr (0, second.rfind ('/')).c_str(), F_OK), 0);
        struct stat after {};
        if (c.oldNameRemains)
        {
            ASSERT_EQ (lstat (firstFolder.c_str(), &after), 0);
            EXPECT_EQ (after.st_ino, planted.st_ino);
            EXPECT_EQ (after.st_uid, planted.st_uid);
        }

        juce::File (dir).deleteRecursively();
    }
}

TEST (FirmwareFile, ReportsFailureWhenNothingCanBeCreated)
{
    FirmwareFile file { juce::File ("/nonexistent-job-tests-dir/deeper") };
    EXPECT_FALSE (writeFirmwareFile (file));
    EXPECT_FALSE (file.write ("x", 1));
    EXPECT_TRUE (file.getFullPathName().isEmpty());
}

// $TMPDIR, unless it is empty: then the system's default, never the root of the file system.
TEST (FirmwareFile, DefaultsToTheTemporaryDirectory)
{
    const char* saved = std::getenv ("TMPDIR");
    const std::string previous = saved != nullptr ? saved : "";
    const auto own = makeTempDir();

    for (const auto& [value, expected] : { std::pair<const char*, std::string> { own.c_str(), own },
                                           std::pair<const char*, std::string> { "", "/tmp" },
                                           std::pair<const char*, std::string> { nullptr, "/tmp" } })
    {
        SCOPED_TRACE (value == nullptr ? "unset" : "'" + std::string (value) + "'");
        if (value != nullptr)
            setenv ("TMPDIR", value, 1);
        else
            unsetenv ("TMPDIR");

        EXPECT_EQ (firmwareTemporaryDirectory().getFullPathName().toStdString(), expected);

        FirmwareFile file;
        ASSERT_TRUE (writeFirmwareFile (file));
        const auto path = juce::File (file.getFullPathName());
        EXPECT_EQ (path.getParentDirectory().getParentDirectory().getFullPathName().toStdString(), expected);
        EXPECT_EQ (path.getSize(), (juce::int64) firmwareHexSize);
    }

    if (saved != nullptr)
        setenv ("TMPDIR", previous.c_str(), 1);
    else
        unsetenv ("TMPDIR");
    EXPECT_EQ (rmdir (own.c_str()), 0);
}

// What an updater killed before it could clean up leaves: its folders go at the next start,
// anything else in the temporary directory stays.
TEST (FirmwareFile, LeftoversOfAKilledSessionAreRemoved)
{
    const auto dir = makeTempDir();
    const auto path = [&] (const char* name) { return dir + "/" + name; };

    // Two folders as a killed updater leaves them, one of them emptied already.
    for (const char* name : { "flashkeel-a1B2c3", "flashkeel-ZZZZZZ" })
        ASSERT_EQ (mkdir (path (name).c_str(), 0700), 0);
    { FILE* f = fopen (path ("flashkeel-a1B2c3/KestrinFirmware.hex").c_str(), "w"); ASSERT_NE (f, nullptr); fclose (f); }

    // Not ours: another user's, another name, a mode we never use, holding more than our file, a link.
    ASSERT_EQ (mkdir (path ("flashkeel-Other1").c_str(), 0700), 0);
    ASSERT_EQ (chown (path ("flashkeel-Other1").c_str(), 4242, 4242), 0) << "the test needs root";
    ASSERT_EQ (mkdir (path ("flashkeel-victim-abcdef").c_str(), 0700), 0);
    ASSERT_EQ (mkdir (path ("flashkeel-abc").c_str(), 0700), 0);
    ASSERT_EQ (mkdir (path ("flashkeel-Open77").c_str(), 0755), 0);
    ASSERT_EQ (chmod (path ("flashkeel-Open77").c_str(), 0755), 0);
    ASSERT_EQ (mkdir (path ("flashkeel-Full99").c_str(), 0700), 0);
    { FILE* f = fopen (path ("flashkeel-Full99/notes.txt").c_str(), "w"); ASSERT_NE (f, nullptr); fclose (f); }
    ASSERT_EQ (mkdir (path ("target").c_str(), 0700), 0);
    ASSERT_EQ (symlink (path ("target").c_str(), path ("flashkeel-Link00").c_str()), 0);

    EXPECT_EQ (FirmwareFile::removeLeftovers (juce::File (dir)), 2);

    for (const char* gone : { "flashkeel-a1B2c3", "flashkeel-ZZZZZZ" })
        EXPECT_NE (access (path (gone).c_str(), F_OK), 0) << gone;
    for (const char* kept : { "flashkeel-Other1", "flashkeel-victim-abcdef", "flashkeel-abc", "flashkeel-Open77",
                              "flashkeel-Full99/notes.txt", "target", "flashkeel-Link00" })
        EXPECT_EQ (access (path (kept).c_str(), F_OK), 0) << kept;

    EXPECT_EQ (FirmwareFile::removeLeftovers (juce::File (dir)), 0);
    juce::File (dir).deleteRecursively();
}

// Another updater's start-up pass runs while this one holds its folder: the held folder and
// its file stay; a dead session's folder beside it still goes.
TEST (FirmwareFile, AFolderARunningUpdaterHoldsIsNoLeftover)
{
    const auto dir = makeTempDir();
    {
        FirmwareFile running { juce::File (dir) };
        ASSERT_TRUE (writeFirmwareFile (running));
        const auto path = running.getFullPathName().toStdString();

        ASSERT_EQ (mkdir ((dir + "/flashkeel-Dead00").c_str(), 0700), 0);
        { FILE* f = fopen ((dir + "/flashkeel-Dead00/KestrinFirmware.hex").c_str(), "w"); ASSERT_NE (f, nullptr); fclose (f); }

        EXPECT_EQ (FirmwareFile::removeLeftovers (juce::File (dir)), 1);
        EXPECT_NE (access ((dir + "/flashkeel-Dead00").c_str(), F_OK), 0);
        EXPECT_TRUE (readFile (path) == std::string (reinterpret_cast<const char*> (firmwareHex), (size_t) firmwareHexSize))
            << "the held folder's file is gone or changed";

        // Still held after the pass: a later write keeps the folder.
        ASSERT_TRUE (running.write ("again", 5));
        EXPECT_EQ (running.getFullPathName().toStdString(), path);
    }
    // Once the updater is gone nothing of it is left to pass over.
    EXPECT_EQ (FirmwareFile::removeLeftovers (juce::File (dir)), 0);
    EXPECT_EQ (rmdir (dir.c_str()), 0) << "something was left in the temporary directory";
}

// Someone renames the folder away after the write and puts one of the same name, holding
// another image, in its place: the engine's path still reaches the file that was written.
TEST (FirmwareFile, TheEnginePathReachesTheWrittenFileWhateverHasTheName)
{
    const auto dir = makeTempDir();
    {
        FirmwareFile file { juce::File (dir) };
        EXPECT_TRUE (file.getEnginePath().isEmpty());
        ASSERT_TRUE (file.write ("ours", 4));

        const auto folder = juce::File (file.getFullPathName()).getParentDirectory().getFullPathName().toStdString();
        const auto engine = file.getEnginePath().toStdString();
        EXPECT_EQ (engine.rfind ("/proc/self/fd/", 0), 0u) << engine;
        EXPECT_EQ (readFile (engine), "ours");

        ASSERT_EQ (rename (folder.c_str(), (dir + "/moved").c_str()), 0);
        ASSERT_EQ (mkdir (folder.c_str(), 0700), 0);
        { FILE* f = fopen ((folder + "/KestrinFirmware.hex").c_str(), "w"); ASSERT_NE (f, nullptr); fputs ("theirs", f); fclose (f); }

        EXPECT_EQ (readFile (file.getFullPathName().toStdString()), "theirs");
        EXPECT_EQ (readFile (file.getEnginePath().toStdString()), "ours");
    }
    juce::File (dir).deleteRecursively();
}
