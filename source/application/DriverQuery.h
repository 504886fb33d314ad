// Which USB driver the updater finds installed, and the one release it accepts.
#pragma once

#include <juce_core/juce_core.h>

namespace DriverQuery
{
    // Registry value holding the display name of the libusb-win32 kernel driver's service.
    extern const char* const registryKey;

    // Display name of the one driver release the updater accepts.
    extern const char* const referenceWinDriverName;

    // Name of the installed USB driver, or the empty text when none can be read.
    // On Windows this reads registryKey; elsewhere libusb needs no separately
    // installed driver, so the answer is referenceWinDriverName.
    juce::String queryInstalledDriver();

    // The query the application makes. It is a replaceable function so that the
    // driver-missing start-up can be exercised on systems without a registry.
    using QueryFunction = juce::String (*)();
    juce::String installedDriverName();
    QueryFunction setQueryFunction (QueryFunction query);  // returns the previous one
}
