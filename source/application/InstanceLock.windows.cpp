// The instance lock on Windows: the lock file in the user's local application data, held open
// without any sharing for the life of the process.
#include "InstanceLock.h"

#include "UserState.h"

#include <windows.h>

struct InstanceLock::Held
{
    HANDLE handle = nullptr;

    explicit Held (HANDLE h)
        : handle (h)
    {
    }

    ~Held() { ::CloseHandle (handle); }
};

InstanceLock::InstanceLock()
{
    const auto folder = UserState::directory();

    if (folder != juce::File())
    {
        // Share mode 0: a second open fails with a sharing violation while this one is held.
        const auto path = folder.getChildFile (fileName).getFullPathName();
        const HANDLE handle =
            ::CreateFileW (path.toWideCharPointer(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);

        if (handle != INVALID_HANDLE_VALUE)
        {
            held = std::make_unique<Held> (handle);
            return;
        }

        if (::GetLastError() == ERROR_SHARING_VIOLATION)
        {
            heldElsewhere = true;
            return;
        }
    }

    // Without the folder: a mutex named after the user in the session's own namespace, which
    // goes with the process. Another program of the session could take the name first and keep
    // the updater from starting, but never make two of them run.
    const auto name = "Local\\flashkeel-updater-" + juce::SystemStats::getLogonName();
    const HANDLE mutex = ::CreateMutexW (nullptr, FALSE, name.toWideCharPointer());
    const auto error = ::GetLastError();

    if (mutex == nullptr)
        return;

    if (error == ERROR_ALREADY_EXISTS)
    {
        ::CloseHandle (mutex);
        heldElsewhere = true;
        return;
    }

    held = std::make_unique<Held> (mutex);
}

InstanceLock::~InstanceLock() = default;
