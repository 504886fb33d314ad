// The application tests drive real JUCE windows, so they run with the GUI initialised and
// need a display (CTest provides a private Xvfb).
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
    return RUN_ALL_TESTS();
}
