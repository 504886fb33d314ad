#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>

// JUCE's GUI classes need the message manager; it comes up without a display.
// Everything here renders into images, so stay off any X server that happens to
// be around (another test's Xvfb may go away mid-run and take the process with it):
// a display name that cannot be opened keeps JUCE headless.
int main (int argc, char** argv)
{
    setenv ("DISPLAY", "no-display", 1);   // JUCE would fall back to :0.0 if it were unset

    juce::ScopedJuceInitialiser_GUI juce;
    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
