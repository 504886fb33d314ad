// The instance lock on POSIX systems: flock on a file in the user's state folder, held by an
// open descriptor for the life of the process.
#include "InstanceLock.h"

#include "UserState.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

struct InstanceLock::Held
{
    int fd = -1;

    explicit Held (int descriptor)
        : fd (descriptor)
    {
    }

    ~Held() { ::close (fd); }
};

namespace
{
    enum class Outcome
    {
        taken,
        heldElsewhere,
        unavailable
    };

    // The lock file in the state folder. Nobody else can write to that folder (mode 0700), so
    // the file is the user's own; never followed through a link all the same.
    Outcome lockStateFile (int& fd)
    {
        const auto folder = UserState::directory();

        if (folder == juce::File())
            return Outcome::unavailable;

        const auto path = folder.getChildFile (InstanceLock::fileName).getFullPathName();
        fd = ::open (path.toRawUTF8(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);

        if (fd < 0)
            return Outcome::unavailable;

        if (::flock (fd, LOCK_EX | LOCK_NB) == 0)
            return Outcome::taken;

        const int error = errno;
        ::close (fd);
        fd = -1;
        return error == EWOULDBLOCK ? Outcome::heldElsewhere : Outcome::unavailable;
    }

    // Without a state folder (no home, or it cannot be written): a socket bound to a name in
    // Linux's abstract namespace keyed by the user id. It needs no file that someone else could
    // have made first, and the name goes with the process, however it ends. Any local user may
    // bind any such name, so another user could keep this user's updater from starting, but
    // never let two of them run. Two updaters meet at the same lock as long as both find the
    // state folder, or both do not; the folder is the lock whenever there is one.
    Outcome bindAbstractName (int& fd)
    {
#if JUCE_LINUX
        fd = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);

        if (fd < 0)
            return Outcome::unavailable;

        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const auto name = "flashkeel-updater-" + juce::String ((juce::int64)::geteuid());
        std::memcpy (address.sun_path + 1, name.toRawUTF8(), (size_t) name.getNumBytesAsUTF8());
        const auto length = (socklen_t) (offsetof (sockaddr_un, sun_path) + 1 + (size_t) name.getNumBytesAsUTF8());

        if (::bind (fd, reinterpret_cast<const sockaddr*> (&address), length) == 0)
            return Outcome::taken;

        const int error = errno;
        ::close (fd);
        fd = -1;
        return error == EADDRINUSE ? Outcome::heldElsewhere : Outcome::unavailable;
#else
        juce::ignoreUnused (fd);
        return Outcome::unavailable;
#endif
    }
}

InstanceLock::InstanceLock()
{
    int fd = -1;
    auto outcome = lockStateFile (fd);

    if (outcome == Outcome::unavailable)
        outcome = bindAbstractName (fd);

    if (outcome == Outcome::taken)
        held = std::make_unique<Held> (fd);

    heldElsewhere = outcome == Outcome::heldElsewhere;
}

InstanceLock::~InstanceLock() = default;
