// The firmware file on POSIX systems: a private folder held open by descriptor and locked
// (flock) while held, the file made and removed relative to it.
#include "FirmwareImage.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
    bool isPrivateFolder (const struct stat& st)
    {
        return S_ISDIR (st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 07777) == 0700;
    }

    // What mkdtemp puts after the prefix.
    bool isFolderName (const char* name)
    {
        const size_t prefix = std::strlen (FirmwareFile::folderPrefix);

        if (std::strncmp (name, FirmwareFile::folderPrefix, prefix) != 0 || std::strlen (name) != prefix + 6)
            return false;

        for (const char* c = name + prefix; *c != 0; ++c)
            if (! ((*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9')))
                return false;

        return true;
    }
}

struct FirmwareFile::Folder
{
    juce::String path;
    int fd = -1;

    ~Folder()
    {
        // Whatever happened to the name, the file goes from the folder we made.
        ::unlinkat (fd, FirmwareFile::fileName, 0);

        // The name goes only while it still is that folder.
        if (stillOurs())
            ::rmdir (path.toRawUTF8());

        ::close (fd);
    }

    // The path names the folder we hold (not a link, not a folder made in its place), and that
    // folder is still ours alone.
    bool stillOurs() const
    {
        struct stat held
        {
        }, named{};

        return ::fstat (fd, &held) == 0 && isPrivateFolder (held) && ::lstat (path.toRawUTF8(), &named) == 0 &&
               named.st_dev == held.st_dev && named.st_ino == held.st_ino;
    }

    static std::unique_ptr<Folder> make (const juce::File& parent)
    {
        // mkdtemp makes a fresh name, mode 0700, and never reuses an existing folder.
        const auto templ = parent.getFullPathName().trimCharactersAtEnd ("/") + "/" + folderPrefix + "XXXXXX";
        std::vector<char> name (templ.toRawUTF8(), templ.toRawUTF8() + templ.getNumBytesAsUTF8() + 1);

        if (::mkdtemp (name.data()) == nullptr)
            return nullptr;

        auto folder = std::make_unique<Folder>();
        folder->path = juce::String::fromUTF8 (name.data());
        folder->fd = ::open (name.data(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);

        if (folder->fd < 0)
        {
            ::rmdir (name.data());
            return nullptr;
        }

        // A umask could have taken bits from the owner; the mode is exactly 0700 or nothing.
        ::fchmod (folder->fd, 0700);

        // Locked for as long as it is held: the leftovers pass of another updater passes it by.
        // A pass that locked it first, between mkdtemp and here, has removed it by now, and the
        // check below gives it up. Where the file system cannot lock a folder (NFS lends flock
        // only to files open for writing) it stays unlocked: the instance lock keeps other
        // updaters away, and their passes leave alone what they cannot lock.
        ::flock (folder->fd, LOCK_EX);

        if (! folder->stillOurs())
            return nullptr;  // the destructor gives it up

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

    return folder->path + "/" + fileName;
}

juce::String FirmwareFile::getEnginePath() const
{
    if (folder == nullptr)
        return {};

    // Through the held descriptor: whoever renames the folder, or puts another in its place,
    // this still names the file in the folder we made. Only where /proc is the process file
    // system that resolves it to that very folder.
    const auto viaDescriptor = "/proc/self/fd/" + juce::String (folder->fd);
    struct stat held
    {
    }, named{};

    if (::fstat (folder->fd, &held) == 0 && ::stat (viaDescriptor.toRawUTF8(), &named) == 0 &&
        named.st_dev == held.st_dev && named.st_ino == held.st_ino)
        return viaDescriptor + "/" + fileName;

    return getFullPathName();
}

bool FirmwareFile::write (const void* data, size_t size)
{
    // Vanished (a temporary-file cleaner) or replaced (by anyone): the name no longer keeps
    // others out, so the old folder is given up and a new one made.
    if (folder != nullptr && ! folder->stillOurs())
        folder.reset();

    if (folder == nullptr)
        folder = Folder::make (parent);

    if (folder == nullptr)
        return false;

    const int dir = folder->fd;

    // The file is replaced, never written through: whatever has the name now goes first, and the
    // new file is made fresh.
    if (::unlinkat (dir, fileName, 0) != 0 && errno != ENOENT)
        return false;

    const int fd = ::openat (dir, fileName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);

    if (fd < 0)
        return false;

    auto* bytes = static_cast<const char*> (data);
    size_t done = 0;
    bool ok = true;

    while (done < size)
    {
        const ssize_t n = ::write (fd, bytes + done, size - done);

        if (n < 0 && errno == EINTR)
            continue;

        if (n <= 0)
        {
            ok = false;
            break;
        }

        done += static_cast<size_t> (n);
    }

    if (::close (fd) != 0)
        ok = false;

    // Where the engine can only open the file by its name, that name has to name the folder just
    // written. A short file would fail only after the pedal had been erased; better to refuse the run.
    if (ok && ! folder->stillOurs())
        ok = false;

    if (! ok)
        ::unlinkat (dir, fileName, 0);

    return ok;
}

int FirmwareFile::removeLeftovers (const juce::File& parentDirectory)
{
    const auto parentPath = parentDirectory.getFullPathName();
    const int parentFd = ::open (parentPath.toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);

    if (parentFd < 0)
        return 0;

    DIR* listing = ::fdopendir (::dup (parentFd));
    int removed = 0;

    if (listing != nullptr)
    {
        while (const auto* entry = ::readdir (listing))
        {
            if (! isFolderName (entry->d_name))
                continue;

            // Only a real folder of ours, never through a link; only our file inside it. A folder
            // a running updater holds is locked; only a dead one's can be locked here.
            const int fd = ::openat (parentFd, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);

            if (fd < 0)
                continue;

            struct stat st
            {
            };
            if (::fstat (fd, &st) == 0 && isPrivateFolder (st) && ::flock (fd, LOCK_EX | LOCK_NB) == 0)
            {
                ::unlinkat (fd, fileName, 0);

                if (::unlinkat (parentFd, entry->d_name, AT_REMOVEDIR) == 0)
                    ++removed;
            }

            ::close (fd);
        }

        ::closedir (listing);
    }

    ::close (parentFd);
    return removed;
}
