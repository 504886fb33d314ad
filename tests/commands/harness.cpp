/*
 * Runs programmer_main inside the test process with stdout and stderr redirected to files, then
 * returns its exit code with the captured text. The other helpers build input files and Intel HEX
 * text for such a run, or search dfusim's transfer log, so a test can prepare a file, run the
 * engine and check both its output and the transfers it caused.
 */
#include "harness.h"

#include <unistd.h>

#include "hex_writer.h"
#include "portable.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "commands/commands.h"

namespace {

std::string readAll(FILE* f)
{
    std::string text;
    // The writes leave the position at the end of the text, so without the rewind nothing would be
    // read.
    rewind(f);
    char chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) {
        text.append(chunk, n);
    }
    return text;
}

const std::string& tempDir()
{
    // Created on first use and kept for the process, so all writeTempFile calls share one
    // directory.
    static const std::string dir = [] {
        const std::string made = portable::makeTempDir("brakka-commands");
        return made.empty() ? std::string("/tmp") : made;
    }();
    return dir;
}

}  // namespace

EngineRun runEngine(const std::vector<std::string>& words, const char* stdoutPath)
{
    std::vector<std::string> copies;
    copies.push_back("brakka");
    copies.insert(copies.end(), words.begin(), words.end());
    std::vector<char*> argv;
    for (std::string& s : copies) {
        // These pointers stay valid only because copies has stopped growing; adding a word later
        // could move the strings.
        argv.push_back(&s[0]);
    }
    argv.push_back(nullptr);

    // Text still buffered here would otherwise end up in the capture files.
    fflush(stdout);
    fflush(stderr);
    FILE* out = stdoutPath ? fopen(stdoutPath, "wb") : portable::scratchFile();
    FILE* err = portable::scratchFile();
    const int savedOut = dup(1);
    const int savedErr = dup(2);
    dup2(fileno(out), 1);
    dup2(fileno(err), 2);

    EngineRun run;
    run.code = programmer_main(static_cast<int>(copies.size()), argv.data());

    // Must happen while descriptors 1 and 2 still lead to the files; after the restore, buffered
    // output would miss them.
    fflush(stdout);
    fflush(stderr);
    dup2(savedOut, 1);
    dup2(savedErr, 2);
    close(savedOut);
    close(savedErr);

    run.out = stdoutPath ? std::string() : readAll(out);
    run.err = readAll(err);
    fclose(out);
    fclose(err);
    return run;
}

std::string tempDirPath()
{
    return tempDir();
}

std::string writeTempFile(const std::string& name, const std::string& text)
{
    const std::string path = tempDir() + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

std::string hexFor(uint32_t address, const std::vector<uint8_t>& data)
{
    hexwriter::Writer hex;
    hex.data(address, data.data(), data.size());
    hex.end();
    return hex.text();
}

uint32_t firstTransfer(const std::function<bool(const dfusim::LogEntry&)>& match)
{
    for (const dfusim::LogEntry& e : dfusim::transferLog()) {
        if (match(e)) {
            return e.sequence;
        }
    }
    return 0;
}

bool isDownloadStarting(const dfusim::LogEntry& e, const std::vector<uint8_t>& prefix)
{
    // Comparing sizes first keeps std::equal from reading past the end of e.data.
    return 0x21 == e.bmRequestType && 1 == e.bRequest && e.data.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), e.data.begin());
}

// A programming message: header, data and footer, far longer than any command block.
bool isProgrammingMessage(const dfusim::LogEntry& e)
{
    return 0x21 == e.bmRequestType && 1 == e.bRequest && e.data.size() > 32 && 0x01 == e.data[0];
}

int countRequests(uint8_t bRequest)
{
    int n = 0;
    for (const dfusim::LogEntry& e : dfusim::transferLog()) {
        n += (bRequest == e.bRequest) ? 1 : 0;
    }
    return n;
}

bool endsWith(const std::string& text, const std::string& suffix)
{
    // The size check keeps the subtraction from wrapping around when suffix is longer than text.
    return text.size() >= suffix.size() && 0 == text.compare(text.size() - suffix.size(), suffix.size(), suffix);
}

bool contains(const std::string& text, const std::string& part)
{
    return std::string::npos != text.find(part);
}
