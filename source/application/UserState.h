// The user's own folder for what the updater keeps between runs (its logs, its lock):
// $XDG_STATE_HOME/flashkeel (or ~/.local/state/flashkeel) on Linux, %LOCALAPPDATA%\Flashkeel
// on Windows. Nobody else writes there, so what is found in it is the user's own.
#pragma once

#include <juce_core/juce_core.h>

namespace UserState
{
    // The folder, made (mode 0700 on POSIX) when missing. An invalid File when there is no
    // usable home for it (no HOME, a relative XDG_STATE_HOME is ignored as the standard asks).
    juce::File directory();
}
