#include "DriverQuery.h"

namespace DriverQuery
{
    const char* const registryKey = "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\services\\libusb0\\DisplayName";
    const char* const referenceWinDriverName = "libusb-win32 - Kernel Driver 03/17/2011 1.2.3.0";

    juce::String queryInstalledDriver()
    {
#if JUCE_WINDOWS
        return juce::WindowsRegistry::getValue (registryKey, juce::String());
#else
        return referenceWinDriverName;
#endif
    }

    namespace
    {
        QueryFunction currentQuery = &queryInstalledDriver;
    }

    juce::String installedDriverName()
    {
        return currentQuery();
    }

    QueryFunction setQueryFunction (QueryFunction query)
    {
        auto previous = currentQuery;
        currentQuery = query != nullptr ? query : &queryInstalledDriver;
        return previous;
    }
}
