/*
 * Answers which libusb0 driver name is installed, through a function pointer that callers can
 * swap. installedDriverName calls whichever query is current; by default this reads the service's
 * DisplayName from the registry on Windows and returns the reference name elsewhere. A missing or
 * unreadable value comes back as an empty string, not as an error. Nothing is cached, so a query
 * set through setQueryFunction takes effect at the next call.
 */
#include "DriverQuery.h"

#if JUCE_WINDOWS
#include <cwchar>
#include <vector>

#include <windows.h>
#endif

namespace DriverQuery
{
#if JUCE_WINDOWS
    namespace
    {
        // The value as text, whether the registry holds it as REG_SZ, REG_EXPAND_SZ (expanded)
        // or REG_MULTI_SZ (its strings, one space between them); empty when it is none of these.
        juce::String readDisplayName()
        {
            HKEY key = nullptr;

            if (::RegOpenKeyExW (HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\services\\libusb0", 0,
                                 KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
                return {};

            DWORD type = 0, size = 0;
            std::vector<wchar_t> data;

            if (::RegQueryValueExW (key, L"DisplayName", nullptr, &type, nullptr, &size) == ERROR_SUCCESS)
            {
                // Two characters more: a value stored without its terminating zeros still ends.
                data.assign (size / sizeof (wchar_t) + 2, L'\0');
                // Keeps the two spare characters out of the call's reach: 10 bytes give 7
                // elements, of which the query may fill 5.
                size = static_cast<DWORD> ((data.size() - 2) * sizeof (wchar_t));

                // A value that grew since its size was asked fails here and counts as missing.
                if (::RegQueryValueExW (key, L"DisplayName", nullptr, &type, reinterpret_cast<BYTE*> (data.data()),
                                        &size) != ERROR_SUCCESS)
                    data.clear();
            }

            ::RegCloseKey (key);

            if (data.empty())
                return {};

            if (type == REG_SZ)
                return juce::String (data.data());

            if (type == REG_EXPAND_SZ)
            {
                // The count includes the terminating zero; 0 means failure, and the unexpanded
                // text is returned instead.
                const auto length = ::ExpandEnvironmentStringsW (data.data(), nullptr, 0);
                std::vector<wchar_t> expanded (length + 1, L'\0');

                if (length == 0 || ::ExpandEnvironmentStringsW (data.data(), expanded.data(), length) == 0)
                    return juce::String (data.data());

                return juce::String (expanded.data());
            }

            if (type == REG_MULTI_SZ)
            {
                juce::StringArray strings;

                // An empty string ends the list, and the spare zeros guarantee one.
                for (const wchar_t* p = data.data(); *p != L'\0'; p += std::wcslen (p) + 1)
                    strings.add (juce::String (p));

                return strings.joinIntoString (" ");
            }

            return {};
        }
    }
#endif

    const char* const registryKey = "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\services\\libusb0\\DisplayName";
    const char* const referenceWinDriverName = "libusb-win32 - Kernel Driver 03/17/2011 1.2.3.0";

    juce::String queryInstalledDriver()
    {
#if JUCE_WINDOWS
        return readDisplayName();
#else
        // Matches the name Application compares against, so the updater opens instead of the
        // driver notice.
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
        // Null restores the default, so currentQuery is never null.
        currentQuery = query != nullptr ? query : &queryInstalledDriver;
        return previous;
    }
}
