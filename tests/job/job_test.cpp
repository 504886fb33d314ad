// The update job on its thread, against the engine and the simulated pedal linked in, with the
// message loop driven here.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "BasicDFUProtocolClass.h"
#include "FirmwareImage.h"
#include "UpdateLog.h"
#include "dfusim.h"
#include "message_loop.h"

namespace {

using Words = std::vector<std::string>;

// What the job handed the engine, and a hook that runs before each call on the job's thread.
struct EngineScript
{
    std::mutex lock;
    std::vector<Words> calls;
    // Given the 0-based call number; returns the exit code, or -1000 to run the real engine.
    std::function<int (size_t)> beforeCall;

    static constexpr int runEngine = -1000;
};

EngineScript script;

int scriptedEngine (int argc, char** argv)
{
    size_t index;
    {
        std::lock_guard<std::mutex> g (script.lock);
        script.calls.emplace_back (argv, argv + argc);
        index = script.calls.size() - 1;
    }

    const int code = script.beforeCall ? script.beforeCall (index) : EngineScript::runEngine;
    return code == EngineScript::runEngine ? programmer_main (argc, argv) : code;
}

void resetScript (std::function<int (size_t)> beforeCall = {})
{
    std::lock_guard<std::mutex> g (script.lock);
    script.calls.clear();
    script.beforeCall = std::move (beforeCall);
}

std::vector<Words> engineCalls()
{
    std::lock_guard<std::mutex> g (script.lock);
    return script.calls;
}

// What a panel sees on each change message: it reads everything the job offers.
struct PanelListener : juce::ChangeListener
{
    struct Seen
    {
        bool fromJob;
        int failedStep;
        int result;
        double progress;
    };

    explicit PanelListener (BasicDFUProtocolClass& j) : job (j) { job.addChangeListener (this); }
    ~PanelListener() override { job.removeChangeListener (this); }

    void changeListenerCallback (juce::ChangeBroadcaster* source) override
    {
        seen.push_back ({ source == static_cast<juce::ChangeBroadcaster*> (&job), job.takeFailedStep(), job.getResult(),
                          job.getProgress() });
    }

    std::vector<int> failures() const
    {
        std::vector<int> steps;
        for (const auto& s : seen)
            if (s.failedStep != 0)
                steps.push_back (s.failedStep);
        return steps;
    }

    BasicDFUProtocolClass& job;
    std::vector<Seen> seen;
};

const Words eraseCall = { "Brakka", "at32uc3b0128", "erase" };
const Words startCall = { "Brakka", "at32uc3b0128", "start" };
Words flashCall (const std::string& file) { return { "Brakka", "at32uc3b0128", "flash", "--suppress-bootloader-mem", file }; }

class JobTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char name[] = "/tmp/job-tests-XXXXXX";
        ASSERT_NE (mkdtemp (name), nullptr);
        dir = name;
        firmware = std::make_unique<FirmwareFile> (juce::File (dir));
        ASSERT_TRUE (writeFirmwareFile (*firmware));
        file = firmware->getFullPathName().toStdString();
        dfusim::configure (dfusim::Config {});
        resetScript();
    }

    void TearDown() override
    {
        resetScript();
        firmware.reset();
        rmdir (dir.c_str());
    }

    // Runs one update to its end without delivering any message meanwhile, so that every
    // message of the run is still pending (and merged) when the loop is pumped afterwards.
    void runToEnd (BasicDFUProtocolClass& job, const std::string& path)
    {
        EXPECT_TRUE (job.startUpdate (path, "at32uc3b0128"));
        ASSERT_TRUE (job.waitForThreadToExit (60000));
    }

    std::string dir, file;
    std::unique_ptr<FirmwareFile> firmware;
};

}  // namespace

TEST_F (JobTest, RunsTheThreeStepsAndReportsTheFailedOne)
{
    struct Case
    {
        const char* name;
        std::function<void()> prepare;            // before the run, on the test thread
        std::function<int (size_t)> beforeCall;   // on the job's thread
        bool missingFile;
        int result;
        size_t calls;
        double progressFrom, progressTo;  // where the bar stands at the end: within [from, to]
    };

    const double programming = BasicDFUProtocolClass::programmingStart;
    const double checking = BasicDFUProtocolClass::checkingStart;
    const double starting = BasicDFUProtocolClass::startingStart;
    const std::vector<Case> cases = {
        { "complete update", {}, {}, false, 0, 3, 1.0, 1.0 },
        { "no pedal on the bus: erase fails",
          [] { dfusim::Config c; c.devices = 0; dfusim::configure (c); }, {}, false, 1, 1, 0.0, 0.0 },
        // Refused at the first block: the bar stays where programming began.
        { "write-protected pedal: flash fails",
          {}, [] (size_t call) {
              if (call == 1) { dfusim::Config c; c.writeProtected = true; dfusim::configure (c); }
              return EngineScript::runEngine; },
          false, 2, 2, programming, checking - 0.01 },
        // Refused before the erase: the pedal keeps the firmware it has.
        { "firmware file gone: flash fails, no engine call", {}, {}, true, 2, 0, 0.0, 0.0 },
        // Programmed and checked, never started: the bar is not full.
        { "pedal unplugged before the start: start fails",
          {}, [] (size_t call) {
              if (call == 2) { dfusim::Config c; c.devices = 0; dfusim::configure (c); }
              return EngineScript::runEngine; },
          false, 3, 3, starting, starting },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        dfusim::configure (dfusim::Config {});
        if (c.prepare) c.prepare();
        resetScript (c.beforeCall);

        BasicDFUProtocolClass job (&scriptedEngine);
        PanelListener panel (job);
        const auto path = c.missingFile ? dir + "/missing.hex" : file;
        runToEnd (job, path);

        const std::vector<Words> allCalls = { eraseCall, flashCall (path), startCall };
        EXPECT_EQ (engineCalls(), std::vector<Words> (allCalls.begin(), allCalls.begin() + (long) c.calls));
        EXPECT_EQ (job.getResult(), c.result);
        EXPECT_GE (job.getProgress(), c.progressFrom);
        EXPECT_LE (job.getProgress(), c.progressTo);
        EXPECT_EQ (job.getStatusText(), "Update completed");

        // Every message of the run was still pending when the failure was sent, so they all
        // arrive as one; the failure must still be on it.
        pumpMessages (100);
        ASSERT_EQ (panel.seen.size(), 1u);
        EXPECT_TRUE (panel.seen[0].fromJob);
        EXPECT_EQ (panel.seen[0].failedStep, c.result);
        EXPECT_EQ (panel.seen[0].result, c.result);
        EXPECT_EQ (panel.seen[0].progress, job.getProgress());
        EXPECT_EQ (job.takeFailedStep(), 0) << "a failure is taken once";

        if (c.result == 0)
        {
            EXPECT_FALSE (dfusim::onBus()) << "the new firmware was started";
        }
    }
}

TEST_F (JobTest, TheBarMovesWithTheWorkAndIsFullOnlyOnceTheFirmwareIsStarted)
{
    // Every value the bar takes, and where it stood as each engine call began.
    struct RecordingJob : BasicDFUProtocolClass
    {
        using BasicDFUProtocolClass::BasicDFUProtocolClass;
        void progressMoved (double value) override { values.push_back (value); }
        std::vector<double> values;
    };

    std::vector<double> atCall;
    RecordingJob job (&scriptedEngine);
    resetScript ([&] (size_t) {
        atCall.push_back (job.getProgress());
        return EngineScript::runEngine;
    });

    runToEnd (job, file);
    ASSERT_EQ (job.getResult(), 0);
    const auto& seen = job.values;
    ASSERT_FALSE (seen.empty());

    // Erase from 0, programming from its share on, and the start after the read-back check.
    EXPECT_EQ (atCall, (std::vector<double> { 0.0, BasicDFUProtocolClass::programmingStart,
                                              BasicDFUProtocolClass::startingStart }));
    EXPECT_TRUE (std::is_sorted (seen.begin(), seen.end())) << "the bar never moves back";
    EXPECT_EQ (seen.back(), 1.0);
    EXPECT_EQ (std::count (seen.begin(), seen.end(), 1.0), 1) << "full only at the very end";

    // Programming and checking, most of the work, move the bar a percent at a time (the erase
    // is one command to the chip, and fills its share when it ends).
    const auto within = [&seen] (double from, double to) {
        return std::count_if (seen.begin(), seen.end(), [=] (double v) { return v > from && v < to; });
    };
    EXPECT_GE (within (BasicDFUProtocolClass::programmingStart, BasicDFUProtocolClass::checkingStart), 40)
        << "programming";
    EXPECT_GE (within (BasicDFUProtocolClass::checkingStart, BasicDFUProtocolClass::startingStart), 30)
        << "checking";
}

TEST_F (JobTest, AFailureKeepsTheEngineReasonAndALogOfTheRun)
{
    struct Case
    {
        const char* name;
        std::function<void (size_t)> beforeCall;
        int result;
        std::string reason;
    };

    const std::vector<Case> cases = {
        { "no pedal", [] (size_t) { dfusim::Config c; c.devices = 0; dfusim::configure (c); }, 1,
          "No at32uc3b0128 bootloader (03eb:2ff6) found." },
        // The first message of the call, not the summary after it.
        { "write-protected pedal", [] (size_t call) {
              if (call == 1) { dfusim::Config c; c.writeProtected = true; dfusim::configure (c); } },
          2, "Device is write protected." },
        { "unplugged before the start", [] (size_t call) {
              if (call == 2) { dfusim::Config c; c.devices = 0; dfusim::configure (c); } },
          3, "No at32uc3b0128 bootloader (03eb:2ff6) found." },
        { "start command refused", [] (size_t call) {
              if (call == 2) { dfusim::Config c; c.faults.push_back ({ 2, dfusim::FaultKind::Stall, 0 }); dfusim::configure (c); } },
          3, "The bootloader did not start the application (the command was not taken)." },
        { "complete update", [] (size_t) {}, 0, "" },
    };

    const auto logs = juce::File (dir).getChildFile ("logs");
    ASSERT_TRUE (logs.createDirectory());

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        dfusim::configure (dfusim::Config {});
        resetScript ([&c] (size_t call) { c.beforeCall (call); return EngineScript::runEngine; });

        BasicDFUProtocolClass job (&scriptedEngine);
        job.setLogFolder (logs);
        runToEnd (job, file);
        ASSERT_EQ (job.getResult(), c.result);
        EXPECT_EQ (job.getFailureReason().toStdString(), c.reason);

        const auto log = job.getLogFile();
        ASSERT_TRUE (log.existsAsFile());
        EXPECT_EQ (log.getParentDirectory(), logs);
        const auto text = log.loadFileAsString();
        EXPECT_TRUE (text.contains ("erase: Brakka at32uc3b0128 erase")) << text;
        if (c.result == 0)
        {
            EXPECT_TRUE (text.contains ("start: exit code 0")) << text;
            EXPECT_TRUE (text.contains ("Update succeeded")) << text;
        }
        else
        {
            EXPECT_TRUE (text.contains ("engine: " + juce::String (c.reason))) << text;
            EXPECT_TRUE (text.contains ("Update failed")) << text;
        }
    }

    // The folder keeps the last few runs.
    for (int run = 0; run < UpdateLog::kept + 2; ++run)
    {
        dfusim::configure (dfusim::Config {});
        resetScript();
        BasicDFUProtocolClass job (&scriptedEngine);
        job.setLogFolder (logs);
        runToEnd (job, file);
    }
    EXPECT_EQ (logs.getNumberOfChildFiles (juce::File::findFiles, "update-*.log"), UpdateLog::kept);
    EXPECT_TRUE (logs.deleteRecursively());
}

TEST_F (JobTest, AFileTheFlashCannotReadNeverReachesTheErase)
{
    const std::string folder = dir + "/folder.hex";
    const std::string empty = dir + "/empty.hex";
    ASSERT_EQ (mkdir (folder.c_str(), 0700), 0);
    ASSERT_TRUE (juce::File (empty).create());

    for (const auto& path : { dir + "/missing.hex", folder, empty })
    {
        SCOPED_TRACE (path);
        dfusim::configure (dfusim::Config {});
        dfusim::flash()[0x3000] = 0x5A;  // an application the pedal holds
        resetScript();

        BasicDFUProtocolClass job (&scriptedEngine);
        runToEnd (job, path);

        EXPECT_TRUE (engineCalls().empty());
        EXPECT_EQ (job.getResult(), BasicDFUProtocolClass::flashFailed);
        EXPECT_EQ (dfusim::flash()[0x3000], 0x5A);
    }

    rmdir (folder.c_str());
    unlink (empty.c_str());
}

TEST_F (JobTest, AFailedEraseTellsWhetherAccessToThePedalWasDenied)
{
    struct Case
    {
        const char* name;
        std::vector<dfusim::Fault> faults;
        int devices;
        int result;
        bool denied;
    };

    const std::vector<Case> cases = {
        { "no udev rule", { { 0, dfusim::FaultKind::DenyAccess, 0 } }, 1, 1, true },
        { "no pedal", {}, 0, 1, false },
        { "pedal busy elsewhere", { { 0, dfusim::FaultKind::RefuseClaim, 0 } }, 1, 1, false },
        { "complete update", {}, 1, 0, false },
    };

    // One job for all: what a run found out must not outlive the run.
    BasicDFUProtocolClass job (&scriptedEngine, &programmer_access_denied);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        dfusim::Config config;
        config.faults = c.faults;
        config.devices = c.devices;
        dfusim::configure (config);
        resetScript();

        runToEnd (job, file);
        EXPECT_EQ (job.getResult(), c.result);
        EXPECT_EQ (job.eraseAccessDenied(), c.denied);
    }
}

namespace {

// Holds the job inside an engine call until the test lets it go.
struct Gate
{
    juce::WaitableEvent entered, release;

    std::function<int (size_t)> at (size_t call, int code = EngineScript::runEngine)
    {
        return [this, call, code] (size_t index) {
            if (index != call)
                return EngineScript::runEngine;
            entered.signal();
            release.wait (60000);
            return code;
        };
    }
};

}  // namespace

TEST_F (JobTest, AFailureStaysForThePanelWhenANewRunStartsBeforeItIsDelivered)
{
    BasicDFUProtocolClass job (&scriptedEngine);
    PanelListener panel (job);

    dfusim::Config gone;
    gone.devices = 0;
    dfusim::configure (gone);
    runToEnd (job, file);
    EXPECT_EQ (job.getResult(), 1);

    // The pedal is plugged in and the button pressed again before the message is delivered.
    dfusim::configure (dfusim::Config {});
    runToEnd (job, file);
    EXPECT_EQ (job.getResult(), 0);

    pumpMessages (100);
    EXPECT_EQ (panel.failures(), std::vector<int> { 1 });
}

TEST_F (JobTest, AStopRequestBeforeTheEraseMakesNoEngineCall)
{
    struct StoppedAtOnce : BasicDFUProtocolClass
    {
        using BasicDFUProtocolClass::BasicDFUProtocolClass;
        void runStarting() override { signalThreadShouldExit(); }
    };

    StoppedAtOnce job (&scriptedEngine);
    PanelListener panel (job);
    runToEnd (job, file);

    EXPECT_TRUE (engineCalls().empty());
    EXPECT_EQ (job.getResult(), 0);
    EXPECT_EQ (job.getStatusText(), "Uploading firmware");
    pumpMessages (100);
    EXPECT_TRUE (panel.failures().empty());
}

TEST_F (JobTest, AStopRequestDuringTheEraseLetsTheStepsRunButNotTheCompletedStatus)
{
    Gate gate;
    resetScript (gate.at (0));
    BasicDFUProtocolClass job (&scriptedEngine);

    EXPECT_TRUE (job.startUpdate (file, "at32uc3b0128"));
    ASSERT_TRUE (gate.entered.wait (10000));
    job.signalThreadShouldExit();
    gate.release.signal();
    ASSERT_TRUE (job.waitForThreadToExit (60000));

    EXPECT_EQ (engineCalls(), (std::vector<Words> { eraseCall, flashCall (file), startCall }));
    EXPECT_EQ (job.getResult(), 0);
    EXPECT_EQ (job.getProgress(), 1.0);
    EXPECT_EQ (job.getStatusText(), "Uploading firmware");
}

TEST_F (JobTest, ASecondStartDuringARunChangesNothing)
{
    Gate gate;
    resetScript (gate.at (0));
    BasicDFUProtocolClass job (&scriptedEngine);

    EXPECT_TRUE (job.startUpdate (file, "at32uc3b0128"));
    ASSERT_TRUE (gate.entered.wait (10000));
    EXPECT_TRUE (job.isThreadRunning());
    EXPECT_TRUE (job.startUpdate (dir + "/other.hex", "at90usb1287"));
    gate.release.signal();
    ASSERT_TRUE (job.waitForThreadToExit (60000));

    EXPECT_FALSE (job.isThreadRunning());
    EXPECT_EQ (engineCalls(), (std::vector<Words> { eraseCall, flashCall (file), startCall }));
    EXPECT_EQ (job.getResult(), 0);
}

TEST_F (JobTest, ANewRunAfterTheEndMovesTheProgressBackToZero)
{
    BasicDFUProtocolClass job (&scriptedEngine);
    PanelListener panel (job);
    runToEnd (job, file);
    pumpMessages (100);
    ASSERT_EQ (job.getProgress(), 1.0);
    panel.seen.clear();

    // Second run: held in its erase step, where the progress has just gone back to 0.0.
    Gate gate;
    dfusim::configure (dfusim::Config {});
    resetScript (gate.at (0));
    EXPECT_TRUE (job.startUpdate (file, "at32uc3b0128"));
    ASSERT_TRUE (gate.entered.wait (10000));
    EXPECT_TRUE (pumpUntil ([&] { return ! panel.seen.empty(); }));
    ASSERT_FALSE (panel.seen.empty());
    EXPECT_EQ (panel.seen.back().progress, 0.0);

    gate.release.signal();
    ASSERT_TRUE (job.waitForThreadToExit (60000));
    EXPECT_TRUE (pumpUntil ([&] { return panel.seen.back().progress == 1.0; }));
    EXPECT_TRUE (panel.failures().empty());
}

TEST_F (JobTest, LongPathsReachTheEngineWhole)
{
    // Far beyond a fixed 100-byte argument buffer.
    auto deep = juce::File (dir).getChildFile (std::string (120, 'd')).getChildFile ("firmware with spaces "
                                                                                       + std::string (120, 'e'));
    ASSERT_TRUE (deep.createDirectory());
    {
        FirmwareFile longFile (deep);
        ASSERT_TRUE (writeFirmwareFile (longFile));
        const auto path = longFile.getFullPathName().toStdString();
        ASSERT_GT (path.size(), 300u);

        BasicDFUProtocolClass job (&scriptedEngine);
        runToEnd (job, path);
        EXPECT_EQ (engineCalls(), (std::vector<Words> { eraseCall, flashCall (path), startCall }));
        EXPECT_EQ (job.getResult(), 0);
    }
    EXPECT_TRUE (juce::File (dir).getChildFile (std::string (120, 'd')).deleteRecursively());
}

TEST_F (JobTest, DestructionWaitsForTheEngineStepUnderWay)
{
    // The step outlasts the two seconds the job first waits.
    std::atomic<bool> stepEnded { false };
    resetScript ([&] (size_t) {
        juce::Thread::sleep (2600);
        stepEnded = true;
        return 1;
    });

    auto job = std::make_unique<BasicDFUProtocolClass> (&scriptedEngine);
    EXPECT_TRUE (job->startUpdate (file, "at32uc3b0128"));
    EXPECT_TRUE (pumpUntil ([] { return ! engineCalls().empty(); }));
    job.reset();

    EXPECT_TRUE (stepEnded);
    EXPECT_EQ (engineCalls().size(), 1u);
}
