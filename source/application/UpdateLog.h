// The log of one update run: the engine's output, what the updater did and the result, each
// line with its time, in a file of its own in the user's state folder (UserState). The last
// few runs' logs are kept, so that a failure can still be looked at after the box is gone.
#pragma once

#include <memory>

#include <juce_core/juce_core.h>

class UpdateLog
{
public:
    // How many run logs the folder keeps, this one included.
    static constexpr int kept = 5;
    // Their names: this, the run's start time, ".log".
    static constexpr const char* namePrefix = "update-";

    // Starts a new log in this folder and removes the oldest beyond `kept`. A log that cannot
    // be written (no folder, a full disk) drops its lines: the update never fails for it.
    explicit UpdateLog (const juce::File& folder);
    ~UpdateLog();

    // The file, or an invalid File when none could be made.
    juce::File getFile() const;

    // Appends a line stamped with the time (text without its line feed). Any thread.
    void line (const juce::String& text);

    // Appends engine output as it comes: pieces are joined into whole lines, each stamped. A
    // note is a line that says nothing went wrong (a greeting, a step begun); a line is what its
    // first piece is.
    void engineOutput (const char* text, bool note);

    // Starts an engine call: what it says from here on is its own.
    void markEngineCall();
    // The first line of the call that is not a note: the engine's own reason when the call
    // failed. Empty if it gave none.
    juce::String firstEngineMessage() const;

private:
    void writeLocked (const juce::String& text);

    mutable juce::CriticalSection lock;
    juce::File file;
    std::unique_ptr<juce::FileOutputStream> stream;
    juce::String partial;
    bool partialIsNote = false;
    juce::String firstMessage;

    JUCE_DECLARE_NON_COPYABLE (UpdateLog)
};
