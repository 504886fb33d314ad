// The firmware update job: a background thread that erases, flashes (with read-back check)
// and starts the pedal through the programming engine, and reports which step failed.
#pragma once

#include <atomic>

#include <juce_core/juce_core.h>

#include "ProgressClass.h"

// The engine's argument-vector entry and what its last run found out about access to the
// device (dfu_windows/commands/commands.h).
int programmer_main (int argc, char** argv);
int programmer_access_denied();

class BasicDFUProtocolClass : public juce::Thread, public ProgressClass
{
public:
    // Which step of the last run failed; 0 also while a run is in progress.
    enum Result
    {
        noFailure = 0,
        eraseFailed = 1,
        flashFailed = 2,
        startFailed = 3
    };

    // How the job reaches the engine; argv holds freshly filled writable strings.
    using EngineEntry = int (*) (int argc, char** argv);

    // Asked right after a failed engine call: non-zero when the bootloader was on the bus but
    // the user was not allowed to open it.
    using AccessQuery = int (*)();

    BasicDFUProtocolClass()
        : BasicDFUProtocolClass (&programmer_main, &programmer_access_denied)
    {
    }
    explicit BasicDFUProtocolClass (EngineEntry engine, AccessQuery accessQuery = nullptr);

    // Asks the thread to stop and waits until it has ended, however long the engine step
    // under way takes: the job is never destroyed under its running thread.
    ~BasicDFUProtocolClass() override;

    // Starts a run with this file and target unless one is running (then nothing changes and
    // no run is queued). Always returns true.
    bool startUpdate (juce::String fileName, juce::String targetName);

    // Which step of the current or last run failed.
    Result getResult() const noexcept;

    // The failed step of a run whose failure has not been taken yet, or 0; forgets it.
    // A listener calls this on every change message of the job: the job sends a change
    // message after each failure, and since messages merge, the failure may arrive on the
    // same call as a status or progress change. Unlike getResult(), a failure stays here
    // until taken, even if a new run starts before the message is delivered.
    Result takeFailedStep() noexcept;

    // Whether the erase step of the current or last run failed because the pedal's bootloader
    // was on the bus but access to it was denied (on Linux: no udev rule).
    bool eraseAccessDenied() const noexcept;

    // Thread::isThreadRunning() tells whether a run is under way; the firmware file must not
    // be rewritten while it is.

    void run() override;

protected:
    // Called on the job's thread at the start of each run, before the stop request is first
    // tested. Does nothing here.
    virtual void runStarting() {}

private:
    int callEngine (std::initializer_list<juce::String> arguments);
    void fail (Result step);

    const EngineEntry engine;
    const AccessQuery accessQuery;
    juce::String fileName;
    juce::String targetName;
    std::atomic<Result> result{ noFailure };
    std::atomic<Result> pendingFailure{ noFailure };
    std::atomic<bool> accessDenied{ false };

    JUCE_DECLARE_NON_COPYABLE (BasicDFUProtocolClass)
};
