// No display is needed: broadcasters, threads and the message loop work without one.
#include <cstdlib>

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);

    // The jobs' logs go to a folder of this run, not to the user's own.
    char state[] = "/tmp/job-tests-state-XXXXXX";
    if (mkdtemp (state) != nullptr)
        setenv ("XDG_STATE_HOME", state, 1);

    juce::ScopedJuceInitialiser_GUI gui;
    const int result = RUN_ALL_TESTS();
    juce::File (state).deleteRecursively();
    return result;
}
