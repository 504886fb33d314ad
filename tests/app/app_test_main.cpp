// The application tests drive real JUCE windows, so they run with the GUI initialised and
// need a display (CTest provides a private Xvfb).
#include <cstdlib>

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

namespace
{
    juce::JUCEApplicationBase* noApplication() { return nullptr; }
}

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);

    // Behave like the real program, which JUCE knows as a standalone application: among other
    // things its X11 error handler then ignores the harmless errors a display without a
    // window manager provokes, instead of Xlib's default handler ending the process.
    juce::JUCEApplicationBase::createInstance = &noApplication;
    juce::ScopedJuceInitialiser_GUI gui;

    // The updates' logs go to a folder of this run, not to the user's own.
    char state[] = "/tmp/app-tests-state-XXXXXX";
    if (mkdtemp (state) != nullptr)
        setenv ("XDG_STATE_HOME", state, 1);

    const int result = RUN_ALL_TESTS();
    juce::File (state).deleteRecursively();
    return result;
}
