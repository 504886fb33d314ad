// SIGTERM and SIGHUP (logout, kill) end the updater the way closing its window does. The
// handler only wakes the message thread; the quit itself runs there.
#pragma once

#include <functional>

namespace QuitSignals
{
    // From here on the two signals call onSignal on the message thread. False where the
    // platform has no such signals or they cannot be caught.
    bool install (std::function<void()> onSignal);

    // Back to the default action for both; onSignal is not called any more.
    void remove();
}
