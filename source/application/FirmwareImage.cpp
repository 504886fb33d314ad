#include "FirmwareImage.h"

juce::File firmwareTemporaryDirectory()
{
#if JUCE_WINDOWS
    return juce::File::getSpecialLocation (juce::File::tempDirectory);
#else
    // The framework would take an empty TMPDIR as the file system's root.
    const auto tmp = juce::SystemStats::getEnvironmentVariable ("TMPDIR", {});
    return juce::File (tmp.isNotEmpty() ? tmp : juce::String ("/tmp"));
#endif
}

bool writeFirmwareFile (FirmwareFile& file)
{
    return file.write (firmwareHex, static_cast<size_t> (firmwareHexSize));
}
