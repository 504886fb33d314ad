// The firmware file and names taken in advance in the shared temporary directory: a link or a
// foreign file where the firmware used to be written is neither followed nor written nor
// read, and the update through the real job still programs the pedal.
#include <gtest/gtest.h>

#include <juce_events/juce_events.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "BasicDFUProtocolClass.h"
#include "FirmwareImage.h"
#include "dfusim.h"
#include "expected_flash.h"

namespace {

const std::string kTemp = "/tmp";
const std::string kTakenName = kTemp + "/KestrinFirmware.hex";
const faultsweep::FlashLayout kLayout = { 0x80000000u, 131072u, 8192u };

std::string readFile (const std::string& path)
{
    std::ifstream in (path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Valid HEX that would program zeros over the application area, had the engine been handed it.
const char* const kForeignHex = ":020000048000FA\n"
                                ":10200000000000000000000000000000000000005D\n"
                                ":00000001FF\n";

struct Planted
{
    const char* name;
    bool link;  // a link to the victim, else a foreign file of its own
};

class TakenNames : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The framework's temporary directory is $TMPDIR, else /tmp: make it /tmp.
        if (const char* t = std::getenv ("TMPDIR"))
        {
            savedTmpDir = t;
            hadTmpDir = true;
        }
        ::unsetenv ("TMPDIR");

        char dir[] = "/tmp/flashkeel-victim-XXXXXX";
        ASSERT_NE (::mkdtemp (dir), nullptr);
        victimDir = dir;
        victim = victimDir + "/victim.txt";
        std::ofstream (victim) << "victim contents\n";
    }

    void TearDown() override
    {
        struct stat st {};
        if (ownsTakenName && ::lstat (kTakenName.c_str(), &st) == 0)
            ::unlink (kTakenName.c_str());
        ::unlink (victim.c_str());
        ::rmdir (victimDir.c_str());
        if (hadTmpDir)
            ::setenv ("TMPDIR", savedTmpDir.c_str(), 1);
    }

    std::string victimDir, victim, savedTmpDir;
    bool hadTmpDir = false;
    bool ownsTakenName = false;
};

TEST_F (TakenNames, AreNotFollowedNorWrittenAndTheUpdateStillProgramsThePedal)
{
    ASSERT_EQ (juce::File::getSpecialLocation (juce::File::tempDirectory).getFullPathName(), juce::String (kTemp));

    std::vector<uint8_t> expected;
    uint32_t defined = 0;
    std::string error;

    for (const Planted planted : { Planted { "link to a victim", true }, Planted { "foreign file", false } })
    {
        SCOPED_TRACE (planted.name);

        struct stat st {};
        ASSERT_NE (::lstat (kTakenName.c_str(), &st), 0) << kTakenName << " exists already; remove it and rerun";

        if (planted.link)
        {
            ASSERT_EQ (::symlink (victim.c_str(), kTakenName.c_str()), 0);
        }
        else
        {
            const int fd = ::open (kTakenName.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
            ASSERT_GE (fd, 0);
            ASSERT_EQ (::write (fd, kForeignHex, std::strlen (kForeignHex)), (ssize_t) std::strlen (kForeignHex));
            ::close (fd);
            ::chmod (kTakenName.c_str(), 0666);
        }
        ownsTakenName = true;

        struct stat plantedBefore {};
        ASSERT_EQ (::lstat (kTakenName.c_str(), &plantedBefore), 0);

        std::string firmwarePath;
        {
            FirmwareFile file;
            ASSERT_TRUE (writeFirmwareFile (file));
            firmwarePath = file.getFullPathName().toStdString();

            // Its own directory under the temporary one, ours alone, holding a fresh file.
            EXPECT_NE (firmwarePath, kTakenName);
            const std::string dir = firmwarePath.substr (0, firmwarePath.rfind ('/'));
            EXPECT_EQ (dir.substr (0, kTemp.size() + 1), kTemp + "/");
            EXPECT_EQ (dir.find ('/', kTemp.size() + 1), std::string::npos) << dir;
            ASSERT_EQ (::lstat (dir.c_str(), &st), 0);
            EXPECT_TRUE (S_ISDIR (st.st_mode));
            EXPECT_EQ (st.st_mode & 07777, 0700u);
            EXPECT_EQ (st.st_uid, ::getuid());
            ASSERT_EQ (::lstat (firmwarePath.c_str(), &st), 0);
            EXPECT_TRUE (S_ISREG (st.st_mode));
            EXPECT_EQ (st.st_mode & 07777, 0600u);
            EXPECT_EQ (st.st_nlink, 1u);
            EXPECT_TRUE (readFile (firmwarePath) == std::string ((const char*) firmwareHex, (size_t) firmwareHexSize))
                << "the file does not hold the carried firmware";

            if (expected.empty())
            {
                ASSERT_TRUE (faultsweep::expectedApplicationArea (firmwarePath, kLayout, expected, defined, error)) << error;
            }

            // The real job, the real engine, the simulated pedal holding some old firmware.
            dfusim::Config config;
            config.log = false;
            dfusim::configure (config);
            auto& flash = dfusim::flash (0);
            ASSERT_EQ (flash.size(), kLayout.size);
            std::fill (flash.begin() + kLayout.appLow, flash.end(), 0x5A);

            BasicDFUProtocolClass job;
            EXPECT_TRUE (job.startUpdate (juce::String (firmwarePath), "at32uc3b0128"));
            ASSERT_TRUE (job.waitForThreadToExit (120000));
            EXPECT_EQ (job.getResult(), 0);
            EXPECT_TRUE (std::equal (expected.begin(), expected.end(), dfusim::flash (0).begin() + kLayout.appLow))
                << "the application area does not hold the carried firmware";
        }

        // The file and its directory are gone; the planted name and its target are as they were.
        EXPECT_NE (::lstat (firmwarePath.c_str(), &st), 0);
        EXPECT_TRUE (readFile (victim) == "victim contents\n") << "the victim was written";
        ASSERT_EQ (::lstat (kTakenName.c_str(), &st), 0);
        EXPECT_EQ (st.st_ino, plantedBefore.st_ino);
        EXPECT_EQ (st.st_mode, plantedBefore.st_mode);
        EXPECT_EQ (st.st_mtime, plantedBefore.st_mtime);
        if (planted.link)
        {
            char target[4096] = {};
            ASSERT_GT (::readlink (kTakenName.c_str(), target, sizeof (target) - 1), 0);
            EXPECT_EQ (std::string (target), victim);
        }
        else
        {
            EXPECT_TRUE (readFile (kTakenName) == kForeignHex) << "the foreign file was written";
        }

        ::unlink (kTakenName.c_str());
        ownsTakenName = false;
    }
}

}  // namespace

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI gui;
    return RUN_ALL_TESTS();
}
