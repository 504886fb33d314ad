#include "BasicDFUProtocolClass.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "UpdateLog.h"
#include "UserState.h"
#include "platform_file.h"
#include "progress.h"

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

void BasicDFUProtocolClass::fail (Result step, const juce::String& reason)
{
    {
        const juce::ScopedLock sl (logLock);
        failureReason = reason;
    }

    // Both values are set before the message goes out; a merged message that is still
    // waiting is delivered after this point, so the listener always finds the failure.
    result = step;
    pendingFailure = step;
    sendChangeMessage();
}

juce::String BasicDFUProtocolClass::getFailureReason() const
{
    const juce::ScopedLock sl (logLock);
    return failureReason;
}

juce::File BasicDFUProtocolClass::getLogFile() const
{
    const juce::ScopedLock sl (logLock);
    return log != nullptr ? log->getFile() : juce::File();
}

void BasicDFUProtocolClass::logLine (const juce::String& text)
{
    const juce::ScopedLock sl (logLock);

    if (log != nullptr)
        log->line (text);
}

void BasicDFUProtocolClass::setLogFolder (const juce::File& folder)
{
    logFolder = folder;
    logFolderSet = true;
}

void BasicDFUProtocolClass::onEngineReport (const char* text, report_kind kind, void* job)
{
    // The log is only replaced at the start of a run, on this same thread.
    if (auto* l = static_cast<BasicDFUProtocolClass*> (job)->log.get())
        l->engineOutput (text, kind == REPORT_NOTE);
}

void BasicDFUProtocolClass::onEngineProgress (const char* what, std::uint64_t done, std::uint64_t total, void* job)
{
    auto& self = *static_cast<BasicDFUProtocolClass*> (job);
    const double fraction = total == 0 ? 1.0 : (double) std::min (done, total) / (double) total;
    const juce::String phase (what);

    // The flash step programs, then reads back; the other steps have one phase each.
    if (phase == "Programming")
        self.moveBar (programmingStart + fraction * (checkingStart - programmingStart));
    else if (phase == "Validating")
        self.moveBar (checkingStart + fraction * (startingStart - checkingStart));
    else if (phase == "Erasing")
        self.moveBar (eraseStart + fraction * (programmingStart - eraseStart));
}

void BasicDFUProtocolClass::setBar (double value)
{
    const double before = getProgress();
    setProgress (value);

    if (getProgress() != before)
        progressMoved (getProgress());
}

void BasicDFUProtocolClass::moveBar (double value)
{
    // Forward only: a phase that starts again (a retry inside the engine) does not move it back.
    if (value > getProgress())
        setBar (value);
}

int BasicDFUProtocolClass::runStep (const char* name, double stepStart, std::initializer_list<juce::String> arguments)
{
    moveBar (stepStart);

    juce::StringArray words;
    for (const auto& word : arguments)
        words.add (word);

    {
        const juce::ScopedLock sl (logLock);
        log->markEngineCall();
        log->line (juce::String (name) + ": " + words.joinIntoString (" "));
    }

    report_set_observer (&onEngineReport, this);
    progress_set_observer (&onEngineProgress, this);
    const int code = callEngine (arguments);
    report_set_observer (nullptr, nullptr);
    progress_set_observer (nullptr, nullptr);

    logLine (juce::String (name) + ": exit code " + juce::String (code));
    return code;
}

void BasicDFUProtocolClass::finishRun()
{
    const auto step = result.load();
    juce::String summary;

    switch (step)
    {
        case noFailure:
            summary = "Update succeeded: the new firmware is programmed, checked and started.";
            break;
        case eraseFailed:
            summary = "Update failed: could not erase the target.";
            break;
        case flashFailed:
            summary = "Update failed: could not program and verify the target application.";
            break;
        case startFailed:
            summary = "Update failed: could not start the target.";
            break;
    }

    const auto reason = getFailureReason();
    const auto logFile = getLogFile();
    logLine (summary);

    // Also for whoever started the updater: the window may be gone by now.
    juce::String text = summary;
    if (reason.isNotEmpty())
        text << " " << reason;
    if (logFile != juce::File())
        text << " Log: " << logFile.getFullPathName();
    std::fprintf (stderr, "%s\n", text.toRawUTF8());
    std::fflush (stderr);
}

void BasicDFUProtocolClass::run()
{
    runStarting();

    {
        auto newLog = std::make_unique<UpdateLog> (logFolderSet ? logFolder : UserState::directory());
        const juce::ScopedLock sl (logLock);
        log = std::move (newLog);
        failureReason.clear();
    }

    setStatusText ("Uploading firmware");
    result = noFailure;
    setBar (0.0);

    // A stop request is honoured only before the erase: once it has begun, the steps run to
    // their end, since a pedal left erased or half-programmed has no firmware at all.
    if (threadShouldExit())
    {
        logLine ("Stopped before the erase: the pedal was not touched.");
        return;
    }

    logLine ("Updating the " + targetName + " with " + fileName);

    // The erase costs the pedal its firmware; a file the flash step cannot read would leave it
    // without any.
    if (! readableByEngine (fileName))
    {
        fail (flashFailed, "The firmware file " + fileName + " could not be read.");
    }
    else if (runStep ("erase", eraseStart, { "Brakka", targetName, "erase" }) != 0)
    {
        // Asked before the failure goes out, so that the listener finds the answer with it.
        accessDenied = accessQuery != nullptr && accessQuery() != 0;
        fail (eraseFailed, log->firstEngineMessage());
    }
    else if (runStep ("flash", programmingStart,
                      { "Brakka", targetName, "flash", "--suppress-bootloader-mem", fileName }) != 0)
    {
        fail (flashFailed, log->firstEngineMessage());
    }
    else if (runStep ("start", startingStart, { "Brakka", targetName, "start" }) != 0)
    {
        fail (startFailed, log->firstEngineMessage());
    }
    else
    {
        setBar (1.0);
    }

    finishRun();

    if (! threadShouldExit())
        setStatusText ("Update completed");
}
