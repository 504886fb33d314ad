#include "BasicDFUProtocolClass.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "platform_file.h"

namespace
{
    // Opened as the engine's flash step opens it (by UTF-8 name, wide on Windows), and at
    // least one byte read: a folder, an empty or a vanished file all fail here.
    bool readableByEngine (const juce::String& path)
    {
        FILE* file = platform_fopen (path.toRawUTF8(), "rb");

        if (file == nullptr)
            return false;

        const bool readable = std::fgetc (file) != EOF;
        std::fclose (file);
        return readable;
    }
}

BasicDFUProtocolClass::BasicDFUProtocolClass (EngineEntry engineToUse, AccessQuery accessQueryToUse)
    : juce::Thread ("Protocol Thread")
    , engine (engineToUse)
    , accessQuery (accessQueryToUse)
{
}

BasicDFUProtocolClass::~BasicDFUProtocolClass()
{
    // An engine step cannot be interrupted, and killing the thread would leave the engine and
    // the device in an unknown state, so wait for the step under way, however long it takes.
    signalThreadShouldExit();

    if (! waitForThreadToExit (2000))
    {
        DBG ("Protocol Thread: waiting for the engine step under way to end");
        waitForThreadToExit (-1);
    }
}

bool BasicDFUProtocolClass::startUpdate (juce::String newFileName, juce::String newTargetName)
{
    if (isThreadRunning())
        return true;

    fileName = std::move (newFileName);
    targetName = std::move (newTargetName);

    // Cleared before the thread exists, so that no message of the new run can be read
    // together with the previous run's result.
    result = noFailure;
    accessDenied = false;
    startThread();
    return true;
}

BasicDFUProtocolClass::Result BasicDFUProtocolClass::getResult() const noexcept
{
    return result.load();
}

bool BasicDFUProtocolClass::eraseAccessDenied() const noexcept
{
    return accessDenied.load();
}

BasicDFUProtocolClass::Result BasicDFUProtocolClass::takeFailedStep() noexcept
{
    return pendingFailure.exchange (noFailure);
}

int BasicDFUProtocolClass::callEngine (std::initializer_list<juce::String> arguments)
{
    // The engine blanks the arguments it has used, so every call gets fresh buffers, each as
    // long as its text: a path is never cut short.
    std::vector<std::vector<char>> buffers;
    std::vector<char*> argv;
    buffers.reserve (arguments.size());

    for (const auto& text : arguments)
    {
        const char* utf8 = text.toRawUTF8();
        buffers.emplace_back (utf8, utf8 + std::strlen (utf8) + 1);
        argv.push_back (buffers.back().data());
    }

    argv.push_back (nullptr);
    return engine (static_cast<int> (arguments.size()), argv.data());
}

void BasicDFUProtocolClass::fail (Result step)
{
    // Both values are set before the message goes out; a merged message that is still
    // waiting is delivered after this point, so the listener always finds the failure.
    result = step;
    pendingFailure = step;
    sendChangeMessage();
}

void BasicDFUProtocolClass::run()
{
    runStarting();

    setStatusText ("Uploading firmware");
    result = noFailure;

    // The body runs at most once: it ends with a failure or with the stage at 1.0. The stop
    // request is therefore only honoured before the erase; a step under way is never cut off.
    double stage = 0.0;

    while (stage != 1.0 && ! threadShouldExit())
    {
        stage = 0.0;
        setProgress (0.0);

        // The erase costs the pedal its firmware; a file the flash step cannot read would
        // leave it without any.
        if (! readableByEngine (fileName))
        {
            fail (flashFailed);
            break;
        }

        if (callEngine ({ "Brakka", targetName, "erase" }) != 0)
        {
            // Asked before the failure goes out, so that the listener finds the answer with it.
            accessDenied = accessQuery != nullptr && accessQuery() != 0;
            fail (eraseFailed);
            break;
        }

        stage = 1.0;
        setProgress (1.0);

        if (callEngine ({ "Brakka", targetName, "flash", "--suppress-bootloader-mem", fileName }) != 0)
        {
            fail (flashFailed);
            break;
        }

        stage = 1.0;
        setProgress (1.0);

        if (callEngine ({ "Brakka", targetName, "start" }) != 0)
        {
            fail (startFailed);
            break;
        }
    }

    if (! threadShouldExit())
        setStatusText ("Update completed");
}
