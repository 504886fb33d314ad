// One updater per user at a time. The framework's own single-instance lock is a file in
// /var/tmp shared by every user: when another user made that file first, the framework holds
// no lock and still reports that it does. This lock lives in the user's own state folder, so
// nobody else can leave anything in its way.
#pragma once

#include <memory>

#include <juce_core/juce_core.h>

class InstanceLock
{
public:
    // Tries to take the lock at once; never waits.
    InstanceLock();
    // Releases it (the system also does when the process ends, however it ends).
    ~InstanceLock();

    // Another updater of this user holds the lock: this one must not run. False also when no
    // lock could be had at all (see the platform files): the updater then runs unguarded rather
    // than not at all, and its firmware folder is still kept from other updaters by its own lock.
    bool isHeldElsewhere() const noexcept { return heldElsewhere; }

    // What a refused start tells the user, on the standard error stream and in a box.
    static constexpr const char* refusedText = "Another Vornic updater is already running for this user.";

    // The lock file's name in the state folder.
    static constexpr const char* fileName = "updater.lock";

private:
    struct Held;

    std::unique_ptr<Held> held;  // null unless this process holds the lock
    bool heldElsewhere = false;

    JUCE_DECLARE_NON_COPYABLE (InstanceLock)
};
