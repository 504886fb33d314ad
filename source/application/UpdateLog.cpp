/*
 * Turns engine output that arrives in pieces, and the updater's own lines, into stamped lines of
 * one file per run. The constructor picks a free name, opens the stream and prunes old logs;
 * without a stream, writeLocked drops the text, yet engineOutput still tracks the first message.
 * One lock covers the stream and the unfinished line, so callers on different threads can't
 * interleave within a line. Call markEngineCall before each engine call, or firstEngineMessage may
 * return an earlier call's reason.
 */
#include "UpdateLog.h"

#if ! JUCE_WINDOWS
#include <sys/stat.h>
#endif

namespace
{
    // Names sort by time as text; the counter keeps two runs in one millisecond apart.
    juce::File newLogFile (const juce::File& folder)
    {
        // One time value feeds both parts, so the milliseconds belong to the same second; padding
        // (7 becomes 007) keeps text order equal to time order.
        const auto now = juce::Time::getCurrentTime();
        const auto stamp = now.formatted ("%Y%m%d-%H%M%S.") + juce::String (now.getMilliseconds()).paddedLeft ('0', 3);

        for (int n = 0; n < 100; ++n)
        {
            const auto name =
                juce::String (UpdateLog::namePrefix) + stamp + "-" + juce::String (n).paddedLeft ('0', 2) + ".log";
            const auto candidate = folder.getChildFile (name);

            if (! candidate.exists())
                return candidate;
        }

        return {};
    }

    void removeOldLogs (const juce::File& folder)
    {
        auto logs =
            folder.findChildFiles (juce::File::findFiles, false, juce::String (UpdateLog::namePrefix) + "*.log");

        // Names start with the time: sorted by name is sorted by age.
        std::sort (logs.begin(), logs.end(),
                   [] (const juce::File& a, const juce::File& b) { return a.getFileName() < b.getFileName(); });

        // With 7 logs, indexes 0 and 1 go; with 5 or fewer the bound is zero or negative and
        // nothing is deleted.
        for (int i = 0; i < logs.size() - UpdateLog::kept; ++i)
            logs.getReference (i).deleteFile();
    }

    juce::String stamped (const juce::String& text)
    {
        return juce::Time::getCurrentTime().formatted ("%Y-%m-%d %H:%M:%S.") +
               juce::String (juce::Time::getCurrentTime().getMilliseconds()).paddedLeft ('0', 3) + " " + text + "\n";
    }
}

UpdateLog::UpdateLog (const juce::File& folder)
{
    if (folder == juce::File() || ! folder.isDirectory())
        return;

    file = newLogFile (folder);

    if (file == juce::File())
        return;

    auto out = std::make_unique<juce::FileOutputStream> (file);

    if (out->failedToOpen())
    {
        // Cleared so that getFile doesn't name a log that was never opened.
        file = juce::File();
        return;
    }

#if ! JUCE_WINDOWS
    ::chmod (file.getFullPathName().toRawUTF8(), 0600);
#endif
    stream = std::move (out);
    // Counted with the new one, so that `kept` logs remain.
    removeOldLogs (folder);
}

UpdateLog::~UpdateLog()
{
    const juce::ScopedLock sl (lock);

    if (partial.isNotEmpty())
        writeLocked (stamped ("engine: " + partial));
}

juce::File UpdateLog::getFile() const
{
    return file;
}

// The caller must hold the lock.
void UpdateLog::writeLocked (const juce::String& text)
{
    if (stream == nullptr)
        return;

    stream->writeText (text, false, false, nullptr);
    // Each line reaches the file at once: the process may end without warning.
    stream->flush();
}

void UpdateLog::line (const juce::String& text)
{
    const juce::ScopedLock sl (lock);
    writeLocked (stamped (text));
}

void UpdateLog::engineOutput (const char* text, bool note)
{
    const juce::ScopedLock sl (lock);

    if (partial.isEmpty())
        partialIsNote = note;

    partial += juce::String::fromUTF8 (text);

    for (int end = partial.indexOfChar ('\n'); end >= 0; end = partial.indexOfChar ('\n'))
    {
        const auto whole = partial.substring (0, end).trimEnd();
        partial = partial.substring (end + 1);

        if (whole.isNotEmpty())
        {
            if (! partialIsNote && firstMessage.isEmpty())
                firstMessage = whole;

            writeLocked (stamped ("engine: " + whole));
        }

        // What is left after the line feed came from this piece, so it takes this piece's kind. If
        // "era" arrives as a note, then "sed\nfail" as a non-note, "erased" stays a note and
        // "fail" starts a non-note.
        partialIsNote = note;
    }
}

juce::String UpdateLog::firstEngineMessage() const
{
    const juce::ScopedLock sl (lock);
    return firstMessage;
}

void UpdateLog::markEngineCall()
{
    const juce::ScopedLock sl (lock);

    // An unfinished line is logged here but never becomes firstMessage, which is set only at a
    // line feed.
    if (partial.isNotEmpty())
        writeLocked (stamped ("engine: " + partial.trimEnd()));

    partial.clear();
    firstMessage.clear();
}
