// The firmware file on Windows: a private folder under the user's TEMP folder, held open so
// that nobody can delete, rename or replace it while the updater runs; the file in it is made
// exclusively, as the Windows C library's text mode would write it (CR LF line ends).
#include "FirmwareImage.h"

#include <cstring>
#include <vector>

#include <windows.h>
#include <sddl.h>

namespace
{
    // The current user's SID as text ("S-1-5-21-..."), empty if it cannot be had.
    juce::String currentUserSid()
    {
        HANDLE token = nullptr;

        if (! ::OpenProcessToken (::GetCurrentProcess(), TOKEN_QUERY, &token))
            return {};

        juce::String result;
        DWORD size = 0;
        ::GetTokenInformation (token, TokenUser, nullptr, 0, &size);
        std::vector<char> buffer (size);

        if (size > 0 && ::GetTokenInformation (token, TokenUser, buffer.data(), size, &size))
        {
            LPWSTR text = nullptr;

            if (::ConvertSidToStringSidW (reinterpret_cast<TOKEN_USER*> (buffer.data())->User.Sid, &text))
            {
                result = juce::String (text);
                ::LocalFree (text);
            }
        }

        ::CloseHandle (token);
        return result;
    }

    // The Administrators group, which owns what an elevated run of an administrator makes.
    constexpr const wchar_t* administratorsSid = L"S-1-5-32-544";

    // Whether the current user belongs to the Administrators group, also while not elevated
    // (the group is then in the token for deny only).
    bool currentUserIsAdministrator()
    {
        HANDLE token = nullptr;

        if (! ::OpenProcessToken (::GetCurrentProcess(), TOKEN_QUERY, &token))
            return false;

        bool member = false;
        DWORD size = 0;
        ::GetTokenInformation (token, TokenGroups, nullptr, 0, &size);
        std::vector<char> buffer (size);

        if (size > 0 && ::GetTokenInformation (token, TokenGroups, buffer.data(), size, &size))
        {
            const auto* groups = reinterpret_cast<const TOKEN_GROUPS*> (buffer.data());

            for (DWORD i = 0; i < groups->GroupCount && ! member; ++i)
            {
                LPWSTR text = nullptr;

                if (::ConvertSidToStringSidW (groups->Groups[i].Sid, &text))
                {
                    member = juce::String (text) == juce::String (administratorsSid);
                    ::LocalFree (text);
                }
            }
        }

        ::CloseHandle (token);
        return member;
    }

    // Whether the folder at this path is owned by the current user, or by the Administrators
    // group when the user is an administrator (a folder left by an elevated run).
    bool ownedByCurrentUser (const juce::String& path, const juce::String& userSid)
    {
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        DWORD size = 0;
        ::GetFileSecurityW (path.toWideCharPointer(), OWNER_SECURITY_INFORMATION, nullptr, 0, &size);

        if (size == 0)
            return false;

        std::vector<char> buffer (size);
        descriptor = buffer.data();

        if (! ::GetFileSecurityW (path.toWideCharPointer(), OWNER_SECURITY_INFORMATION, descriptor, size, &size))
            return false;

        PSID owner = nullptr;
        BOOL defaulted = FALSE;

        if (! ::GetSecurityDescriptorOwner (descriptor, &owner, &defaulted) || owner == nullptr)
            return false;

        LPWSTR text = nullptr;

        if (! ::ConvertSidToStringSidW (owner, &text))
            return false;

        const juce::String ownerSid (text);
        ::LocalFree (text);

        if (ownerSid == userSid)
            return true;

        static const bool administrator = currentUserIsAdministrator();
        return administrator && ownerSid == juce::String (administratorsSid);
    }

    // What the folder names carry after the prefix.
    constexpr int randomLength = 6;

    bool isFolderName (const juce::String& name)
    {
        return name.startsWith (FirmwareFile::folderPrefix) &&
               name.length() == (int) std::strlen (FirmwareFile::folderPrefix) + randomLength &&
               name.substring ((int) std::strlen (FirmwareFile::folderPrefix))
                   .containsOnly ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789");
    }

    bool writeAll (HANDLE file, const char* bytes, size_t size)
    {
        while (size > 0)
        {
            const DWORD chunk = (DWORD) juce::jmin (size, (size_t) (1 << 20));
            DWORD written = 0;

            if (! ::WriteFile (file, bytes, chunk, &written, nullptr) || written == 0)
                return false;

            bytes += written;
            size -= written;
        }

        return true;
    }
}

struct FirmwareFile::Folder
{
    juce::String path;
    HANDLE handle = INVALID_HANDLE_VALUE;

    ~Folder()
    {
        ::DeleteFileW ((path + "\\" + fileName).toWideCharPointer());
        ::CloseHandle (handle);
        ::RemoveDirectoryW (path.toWideCharPointer());  // only goes while empty
    }

    static std::unique_ptr<Folder> make (const juce::File& parent)
    {
        // Not a folder of its own (an empty path is the current drive's root to CreateDirectory).
        if (parent.getFullPathName().isEmpty() || ! parent.isDirectory())
            return nullptr;

        const auto userSid = currentUserSid();

        if (userSid.isEmpty())
            return nullptr;

        // Ours alone: full control for the current user, nothing inherited from TEMP.
        const auto sddl = "D:P(A;OICI;FA;;;" + userSid + ")";
        PSECURITY_DESCRIPTOR descriptor = nullptr;

        if (! ::ConvertStringSecurityDescriptorToSecurityDescriptorW (sddl.toWideCharPointer(), SDDL_REVISION_1,
                                                                      &descriptor, nullptr))
            return nullptr;

        SECURITY_ATTRIBUTES attributes{ sizeof (attributes), descriptor, FALSE };
        const auto base = parent.getFullPathName().trimCharactersAtEnd ("\\/") + "\\" + folderPrefix;
        const juce::String alphabet ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789");
        juce::Random random;
        std::unique_ptr<Folder> folder;

        // CreateDirectory never reuses an existing name; a taken name just means another try.
        for (int attempt = 0; attempt < 100 && folder == nullptr; ++attempt)
        {
            auto name = base;

            for (int i = 0; i < randomLength; ++i)
                name << alphabet[random.nextInt (alphabet.length())];

            if (! ::CreateDirectoryW (name.toWideCharPointer(), &attributes))
            {
                if (::GetLastError() == ERROR_ALREADY_EXISTS)
                    continue;

                break;
            }

            // Held without delete sharing: while the handle is open the folder cannot be
            // removed, renamed or swapped for a link, so its path keeps naming it.
            const HANDLE handle = ::CreateFileW (name.toWideCharPointer(), FILE_LIST_DIRECTORY,
                                                 FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                                 FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);

            if (handle == INVALID_HANDLE_VALUE)
            {
                ::RemoveDirectoryW (name.toWideCharPointer());
                break;
            }

            folder = std::make_unique<Folder>();
            folder->path = name;
            folder->handle = handle;
        }

        ::LocalFree (descriptor);
        return folder;
    }
};

FirmwareFile::FirmwareFile()
    : FirmwareFile (firmwareTemporaryDirectory())
{
}

FirmwareFile::FirmwareFile (const juce::File& parentDirectory)
    : parent (parentDirectory)
{
}

FirmwareFile::~FirmwareFile() = default;

juce::String FirmwareFile::getFullPathName() const
{
    if (folder == nullptr)
        return {};

    return folder->path + "\\" + fileName;
}

juce::String FirmwareFile::getEnginePath() const
{
    if (folder == nullptr)
        return {};

    // The held folder cannot be renamed or removed; the path the system has for its handle also
    // resolves every link or junction on the way to it, which a path by name follows afresh at
    // each open. It begins with \\?\, which the wide file functions take.
    const auto flags = FILE_NAME_NORMALIZED | VOLUME_NAME_DOS;
    const DWORD needed = ::GetFinalPathNameByHandleW (folder->handle, nullptr, 0, flags);

    if (needed == 0)
        return getFullPathName();

    std::vector<WCHAR> buffer (needed + 1);
    const DWORD length = ::GetFinalPathNameByHandleW (folder->handle, buffer.data(), (DWORD) buffer.size(), flags);

    if (length == 0 || length >= buffer.size())
        return getFullPathName();

    return juce::String (buffer.data(), (size_t) length) + "\\" + fileName;
}

bool FirmwareFile::write (const void* data, size_t size)
{
    if (folder == nullptr)
        folder = Folder::make (parent);

    if (folder == nullptr)
        return false;

    const auto path = getFullPathName();

    // The file is replaced, never written through: whatever has the name now goes first, and the
    // new file is made fresh (CREATE_NEW fails on anything already there).
    if (! ::DeleteFileW (path.toWideCharPointer()) && ::GetLastError() != ERROR_FILE_NOT_FOUND)
        return false;

    const HANDLE file =
        ::CreateFileW (path.toWideCharPointer(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);

    if (file == INVALID_HANDLE_VALUE)
        return false;

    // Line feeds become CR LF, as a Windows program writing the text in text mode leaves it.
    auto* bytes = static_cast<const char*> (data);
    std::vector<char> text;
    text.reserve (size + size / 32);

    for (size_t i = 0; i < size; ++i)
    {
        if (bytes[i] == '\n')
            text.push_back ('\r');

        text.push_back (bytes[i]);
    }

    bool ok = writeAll (file, text.data(), text.size());

    if (! ::CloseHandle (file))
        ok = false;

    // A short file would fail only after the pedal had been erased; better to refuse the run.
    if (! ok)
        ::DeleteFileW (path.toWideCharPointer());

    return ok;
}

int FirmwareFile::removeLeftovers (const juce::File& parentDirectory)
{
    const auto userSid = currentUserSid();

    if (userSid.isEmpty())
        return 0;

    if (parentDirectory.getFullPathName().isEmpty() || ! parentDirectory.isDirectory())
        return 0;

    const auto parentPath = parentDirectory.getFullPathName().trimCharactersAtEnd ("\\/");
    WIN32_FIND_DATAW found{};
    const HANDLE search = ::FindFirstFileW ((parentPath + "\\" + folderPrefix + "*").toWideCharPointer(), &found);

    if (search == INVALID_HANDLE_VALUE)
        return 0;

    int removed = 0;

    do
    {
        const juce::String name (found.cFileName);

        // Only a real folder (no link or junction) of ours, by owner and by name; only our file in it.
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
            (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 || ! isFolderName (name))
            continue;

        const auto path = parentPath + "\\" + name;

        if (! ownedByCurrentUser (path, userSid))
            continue;

        // A running updater holds its folder open without delete sharing: asking for delete
        // access fails then, and the folder and the file in it (which nothing holds open between
        // the engine's steps) are left alone. Held with delete sharing while the file goes, so
        // that an updater that made this folder a moment ago fails to hold it and gives it up.
        const HANDLE probe =
            ::CreateFileW (path.toWideCharPointer(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);

        if (probe == INVALID_HANDLE_VALUE)
            continue;

        ::DeleteFileW ((path + "\\" + fileName).toWideCharPointer());

        if (::RemoveDirectoryW (path.toWideCharPointer()))
            ++removed;

        ::CloseHandle (probe);
    } while (::FindNextFileW (search, &found));

    ::FindClose (search);
    return removed;
}
