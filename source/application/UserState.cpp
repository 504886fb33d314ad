#include "UserState.h"

#if ! JUCE_WINDOWS
#include <sys/stat.h>
#endif

namespace
{
    juce::File baseDirectory()
    {
#if JUCE_WINDOWS
        const auto local = juce::SystemStats::getEnvironmentVariable ("LOCALAPPDATA", {});
        if (juce::File::isAbsolutePath (local))
            return juce::File (local).getChildFile ("Flashkeel");
        return juce::File::getSpecialLocation (juce::File::windowsLocalAppData).getChildFile ("Flashkeel");
#else
        // A relative value is to be ignored; then the default under the home folder.
        const auto state = juce::SystemStats::getEnvironmentVariable ("XDG_STATE_HOME", {});
        if (state.startsWithChar ('/'))
            return juce::File (state).getChildFile ("flashkeel");

        const auto home = juce::SystemStats::getEnvironmentVariable ("HOME", {});
        if (! home.startsWithChar ('/'))
            return {};

        return juce::File (home).getChildFile (".local/state/flashkeel");
#endif
    }
}

juce::File UserState::directory()
{
    const auto folder = baseDirectory();

    if (folder == juce::File() || ! folder.createDirectory())
        return {};

#if ! JUCE_WINDOWS
    // Created with the umask's bits; what the updater keeps there is the user's alone.
    ::chmod (folder.getFullPathName().toRawUTF8(), 0700);
#endif
    return folder;
}
