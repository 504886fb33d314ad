// The X server can go away under the updater (logout, a server or compositor crash, a dropped
// ssh -X). Xlib then calls its I/O error handler and ends the process with exit() when that
// returns, which would cut the job thread off in the middle of programming the pedal. Our
// handler never returns: it lets the update finish first.
#pragma once

#include <functional>

namespace DisplayLoss
{
    // Installs the handler in front of the one the framework set (call after the first window
    // exists). When the display is lost, onLost runs on the thread that met the loss (the
    // message thread; the message loop no longer runs) and the process ends with the exit code
    // it returns. False where there is no X display to lose.
    bool install (std::function<int()> onLost);
}
