// Program entry: hands the command line and the application object to JUCE's main routine,
// which runs the message loop.
#include "Application.h"

#if JUCE_WINDOWS
#include "CrashReport.h"
#include "DllSearch.h"
#include "UserState.h"
#endif

namespace
{
    juce::JUCEApplicationBase* createApplication()
    {
        return new Application (true);
    }
}

int main (int argc, char* argv[])
{
    juce::JUCEApplicationBase::createInstance = &createApplication;
#if JUCE_WINDOWS
    DllSearch::restrictToSystemFolder();
    // A crash leaves a minidump beside the update logs.
    CrashReport::install (UserState::directory().getFullPathName().toWideCharPointer());
    // A Windows GUI program takes its command line from the system, not from argv.
    juce::ignoreUnused (argc, argv);
    return juce::JUCEApplicationBase::main();
#else
    return juce::JUCEApplicationBase::main (argc, (const char**) argv);
#endif
}
