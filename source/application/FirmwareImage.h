// The pedal firmware the updater carries, and the file it is written to for the engine.
#pragma once

#include <cstddef>

#include <juce_core/juce_core.h>

// The complete Intel HEX text of the firmware, without a terminating zero byte.
extern const unsigned char firmwareHex[];
extern const int firmwareHexSize;

// The firmware file "KestrinFirmware.hex" in a private directory (mode 0700) made for it under
// the temporary directory. The file is created exclusively, never through a link, with mode
// 0600. The destructor removes the file and the directory.
class FirmwareFile
{
public:
    static constexpr const char* fileName = "KestrinFirmware.hex";

    // Under the framework's temporary directory.
    FirmwareFile();
    // Under another directory (tests).
    explicit FirmwareFile (const juce::File& parentDirectory);
    ~FirmwareFile();

    // Full path of the file; empty while the private directory could not be made.
    juce::String getFullPathName() const;

    // Replaces the file with these bytes. False when the directory or the file cannot be
    // made or a byte cannot be written; a partly written file is removed.
    bool write (const void* data, size_t size);

private:
    bool makeDirectory();

    juce::File parent;
    juce::String directory;  // empty until made

    JUCE_DECLARE_NON_COPYABLE (FirmwareFile)
};

// Writes the carried firmware into the file. False on any failure; the caller tells the user.
bool writeFirmwareFile (FirmwareFile& file);
