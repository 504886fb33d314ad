// Program entry: hands the command line and the application object to JUCE's main routine,
// which keeps a second instance from starting and runs the message loop.
#include "Application.h"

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
    return juce::JUCEApplicationBase::main (argc, (const char**) argv);
}
