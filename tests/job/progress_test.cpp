// Rounding, change detection and message merging of the progress broadcaster.
#include <gtest/gtest.h>

#include <vector>

#include "ProgressClass.h"
#include "message_loop.h"

namespace {

// Calls the setters of a progress broadcaster and checks which calls reach a change listener and
// what the getters return afterwards. The table test flushes pending messages by hand after each
// step, so each send is counted by itself. The merging test leaves delivery to the message loop,
// so two sends made before it runs arrive as one call. In both, the listener is removed before it
// goes out of scope, because the broadcaster holds a pointer to it.
struct CountingListener : juce::ChangeListener
{
    std::vector<juce::ChangeBroadcaster*> sources;
    void changeListenerCallback (juce::ChangeBroadcaster* source) override { sources.push_back (source); }
};

// The stored progress is compared after text steps too, so a text step has to carry the value that
// earlier steps left.
struct Step
{
    bool isText;
    double value;       // for setProgress
    const char* text;   // for setStatusText
    bool sends;         // whether a change message goes out
    double stored;      // getProgress() afterwards
};

Step progress (double value, bool sends, double stored) { return { false, value, nullptr, sends, stored }; }
Step status (const char* text, bool sends, double stored) { return { true, 0.0, text, sends, stored }; }

struct Case
{
    const char* name;
    std::vector<Step> steps;
};

}  // namespace

TEST (ProgressClass, RoundsToHundredthsAndSendsOnlyOnChange)
{
    // Eighths are exact in binary, so 0.125 * 100 is exactly 12.5 and tests a true tie: it goes to
    // 12, while 37.5 goes to 38. A value such as 0.994 becomes 99.4, then 99, which is the 0.99
    // already stored.
    const std::vector<Case> cases = {
        { "below half a hundredth stays at the initial zero", { progress (0.004, false, 0.0) } },
        { "negative zero equals zero", { progress (-0.004, false, 0.0) } },
        { "the same value twice sends once", { progress (1.0, true, 1.0), progress (1.0, false, 1.0) } },
        { "a value rounding to the stored one sends nothing", { progress (0.99, true, 0.99), progress (0.994, false, 0.99) } },
        { "halves go to the even hundredth",
          { progress (0.125, true, 0.12), progress (0.375, true, 0.38),
            progress (0.625, true, 0.62), progress (0.875, true, 0.88) } },
        { "halves below zero go to the even hundredth too", { progress (-0.125, true, -0.12) } },
        { "above a half rounds up", { progress (0.4951, true, 0.5), progress (0.5, false, 0.5) } },
        { "back down to zero sends", { progress (1.0, true, 1.0), progress (0.0, true, 0.0) } },
        { "the same status text twice sends once",
          { status ("Uploading firmware", true, 0.0), status ("Uploading firmware", false, 0.0) } },
        { "a status text differing only in case sends",
          { status ("Update completed", true, 0.0), status ("update completed", true, 0.0) } },
        { "an empty status text equals the initial one", { status ("", false, 0.0) } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A new broadcaster for each case starts again at progress zero and empty text, which the
        // first expected result of a case relies on.
        ProgressClass broadcaster;
        CountingListener listener;
        broadcaster.addChangeListener (&listener);

        for (size_t i = 0; i < c.steps.size(); ++i)
        {
            SCOPED_TRACE ("step " + std::to_string (i));
            const auto& step = c.steps[i];
            const auto before = listener.sources.size();

            if (step.isText)
                broadcaster.setStatusText (step.text);
            else
                broadcaster.setProgress (step.value);

            // Change messages are asynchronous. Delivering here makes the callback run before the
            // count is compared and keeps two steps from merging into one call.
            broadcaster.dispatchPendingMessages();
            EXPECT_EQ (listener.sources.size() - before, step.sends ? 1u : 0u);
            EXPECT_EQ (broadcaster.getProgress(), step.stored);

            if (step.isText)
            {
                EXPECT_EQ (broadcaster.getStatusText(), juce::String (step.text));
            }
        }

        for (auto* source : listener.sources)
            EXPECT_EQ (source, &broadcaster);

        broadcaster.removeChangeListener (&listener);
    }
}

TEST (ProgressClass, SendsBeforeDeliveryMergeIntoOneCall)
{
    ProgressClass broadcaster;
    CountingListener listener;
    broadcaster.addChangeListener (&listener);

    broadcaster.setStatusText ("Uploading firmware");
    broadcaster.setProgress (1.0);
    pumpMessages (100);

    // One call carries both changes, so the listener must read both values then.
    EXPECT_EQ (listener.sources.size(), 1u);
    EXPECT_EQ (broadcaster.getProgress(), 1.0);
    EXPECT_EQ (broadcaster.getStatusText(), "Uploading firmware");

    // The earlier message has been delivered, so this change needs a new one and the total becomes
    // two.
    broadcaster.setProgress (0.5);
    pumpMessages (100);
    EXPECT_EQ (listener.sources.size(), 2u);

    broadcaster.removeChangeListener (&listener);
}
