// The pedal firmware the updater carries, and the file it is written to for the engine.
#pragma once

#include <cstddef>
#include <memory>

#include <juce_core/juce_core.h>

// The complete Intel HEX text of the firmware, without a terminating zero byte.
extern const unsigned char firmwareHex[];
extern const int firmwareHexSize;

// The temporary directory: $TMPDIR when it is set and not empty, else the system's default.
// Windows: the user's TEMP, or where that is unusable %LOCALAPPDATA%\Temp; none (an empty File,
// where no folder can be made) when neither can be had.
juce::File firmwareTemporaryDirectory();

// The firmware file "KestrinFirmware.hex" in a private folder (mode 0700, ours alone) under the
// temporary directory. The folder is made at the first write and held open, locked against the
// leftovers pass of other updaters; the file is created exclusively relative to it, never
// through a link, with mode 0600. A folder that vanished or was replaced since the last write
// is given up for a new one. The destructor removes the file and the folder.
class FirmwareFile
{
public:
    static constexpr const char* fileName = "KestrinFirmware.hex";
    // Private folders are named this followed by six random characters.
    static constexpr const char* folderPrefix = "flashkeel-";

    // Under the temporary directory.
    FirmwareFile();
    // Under another directory (tests).
    explicit FirmwareFile (const juce::File& parentDirectory);
    ~FirmwareFile();

    // Full path of the file, in the folder the last successful write checked; empty before.
    juce::String getFullPathName() const;

    // The path the engine is to open: one that reaches the file through the held folder itself
    // (Linux: /proc/self/fd; Windows: the held handle's final path), so that a folder renamed
    // or replaced after the write cannot hand the engine another file. The full path where
    // the system offers no such path; empty before the first write.
    juce::String getEnginePath() const;

    // Replaces the file with these bytes. False when no private folder can be had, the file
    // cannot be made or a byte cannot be written; a partly written file is removed.
    bool write (const void* data, size_t size);

    // Removes the private folders (and the firmware file in them) that an updater killed before
    // it could clean up left under this directory: ours by owner and by name, nothing else, and
    // never one that a running updater holds (it is locked while held). Returns how many went.
    static int removeLeftovers (const juce::File& parentDirectory);

private:
    struct Folder;

    juce::File parent;
    std::unique_ptr<Folder> folder;  // null until the first write

    JUCE_DECLARE_NON_COPYABLE (FirmwareFile)
};

// Writes the carried firmware into the file. False on any failure; the caller tells the user.
bool writeFirmwareFile (FirmwareFile& file);
