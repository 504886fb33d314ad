// The firmware update job: a background thread that erases, flashes (with read-back check)
// and starts the pedal through the programming engine, and reports which step failed.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include <juce_core/juce_core.h>

#include "ProgressClass.h"
#include "report.h"

class UpdateLog;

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

    // Why the step of the current or last run failed, in the engine's own words where it
    // gave any (the first line of its call that is not a mere note); empty without a failure.
    juce::String getFailureReason() const;

    // The current or last run's log file; an invalid File before the first run or when no
    // log could be written.
    juce::File getLogFile() const;

    // Adds a line to the current or last run's log (e.g. what the desktop did meanwhile).
    // Any thread; nothing happens before the first run.
    void logLine (const juce::String& text);

    // Where each step's share of the bar begins: the erase, the programming, the read-back
    // check and the start, in the proportions of the pedal's own time. The bar is full only
    // once the new firmware has been checked and started.
    static constexpr double eraseStart = 0.0;
    static constexpr double programmingStart = 0.16;
    static constexpr double checkingStart = 0.65;
    static constexpr double startingStart = 0.99;

    // The user state folder's stand-in for the logs (tests); by default UserState::directory().
    void setLogFolder (const juce::File& folder);

    void run() override;

protected:
    // Called on the job's thread at the start of each run, before the stop request is first
    // tested. Does nothing here.
    virtual void runStarting() {}

    // Called on the job's thread whenever the progress moves, with its new value (listeners
    // may see only some of the values, as change messages merge). Does nothing here.
    virtual void progressMoved (double) {}

private:
    int callEngine (std::initializer_list<juce::String> arguments);
    // Runs one step's engine call with its output and progress going to the log and the bar.
    int runStep (const char* name, double stepStart, std::initializer_list<juce::String> arguments);
    void fail (Result step, const juce::String& reason);
    void finishRun();

    static void onEngineReport (const char* text, report_kind kind, void* job);
    static void onEngineProgress (const char* what, std::uint64_t done, std::uint64_t total, void* job);
    void moveBar (double value);
    void setBar (double value);

    const EngineEntry engine;
    const AccessQuery accessQuery;
    juce::String fileName;
    juce::String targetName;
    std::atomic<Result> result{ noFailure };
    std::atomic<Result> pendingFailure{ noFailure };
    std::atomic<bool> accessDenied{ false };

    mutable juce::CriticalSection logLock;
    std::unique_ptr<UpdateLog> log;
    juce::File logFolder;
    bool logFolderSet = false;
    juce::String failureReason;

    JUCE_DECLARE_NON_COPYABLE (BasicDFUProtocolClass)
};
