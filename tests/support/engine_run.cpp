/*
 * Calls the engine's entry point inside the test process and returns its exit code with what it
 * wrote. Capture swaps descriptors 1 and 2 of the whole process, so output from other threads
 * lands in it too.
 */
#include "engine_run.h"

#include <cstdio>

#include <unistd.h>

#include "commands/commands.h"
#include "portable.h"

namespace {

std::string readAll(FILE* f)
{
    std::string text;
    // Writes through the duplicated descriptor moved the file position they share to the end.
    rewind(f);
    char chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) {
        text.append(chunk, n);
    }
    return text;
}

}  // namespace

int callEngine(const std::vector<std::string>& argv)
{
    std::vector<std::vector<char>> buffers;
    std::vector<char*> pointers;
    buffers.reserve(argv.size());
    for (const std::string& word : argv) {
        // The + 1 takes in the terminating NUL: "brakka" fills 7 chars.
        buffers.emplace_back(word.c_str(), word.c_str() + word.size() + 1);
        pointers.push_back(buffers.back().data());
    }
    pointers.push_back(nullptr);
    return programmer_main(static_cast<int>(argv.size()), pointers.data());
}

EngineRun runEngine(const std::vector<std::string>& words, const char* stdoutPath)
{
    std::vector<std::string> argv = { "brakka" };
    argv.insert(argv.end(), words.begin(), words.end());

    // Text buffered before the call must leave now, or it would turn up in the capture.
    fflush(stdout);
    fflush(stderr);
    FILE* out = stdoutPath ? fopen(stdoutPath, "wb") : portable::scratchFile();
    FILE* err = portable::scratchFile();
    const int savedOut = dup(1);
    const int savedErr = dup(2);
    dup2(fileno(out), 1);
    dup2(fileno(err), 2);

    EngineRun run;
    run.code = callEngine(argv);

    // The engine's buffered text must reach the files before the old descriptors return.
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
