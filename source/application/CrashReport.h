// What a crash of the updater leaves to look at (Windows): a minidump in the user's log folder,
// beside the update logs, of which the last few are kept, and a line in the Application event
// log naming the dump. Elsewhere the system's own core dumps serve.
#pragma once

namespace CrashReport
{
    // How many dumps the folder keeps; an older one goes as a new one is written.
    constexpr int keptDumps = 5;

    // From here on an unhandled exception writes "crash-YYYYMMDD-HHMMSS-PID.dmp" into folder
    // (a wide path; nothing when null or empty) and ends the process with the exception's code.
    void install (const wchar_t* folder);
}
