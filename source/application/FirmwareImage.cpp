#include "FirmwareImage.h"

juce::File firmwareTemporaryDirectory()
{
#if JUCE_WINDOWS
    // A TEMP the system cannot use (too long, say) comes back empty, which would put the folder
    // at the current drive's root: the user's own default temporary folder instead.
    const auto temp = juce::File::getSpecialLocation (juce::File::tempDirectory);

    if (temp.getFullPathName().isNotEmpty() && temp.isDirectory())
        return temp;

    const auto fallback = juce::File::getSpecialLocation (juce::File::windowsLocalAppData).getChildFile ("Temp");
    return fallback.createDirectory() ? fallback : juce::File();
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
