// The engine's entry point called in-process, as the updater's job and brakka's
// main call it.
#ifndef FLASHKEEL_TESTS_ENGINE_RUN_H
#define FLASHKEEL_TESTS_ENGINE_RUN_H

#include <string>
#include <vector>

// programmer_main over fresh writable copies of `argv` (argv[0] included), each
// as long as its text: the engine blanks the words it has used.
int callEngine(const std::vector<std::string>& argv);

struct EngineRun {
    int code = 0;
    std::string out;  // raw bytes written to stdout
    std::string err;
};

// callEngine with "brakka" before `words`, its standard output and error
// captured. stdout goes to a scratch file, or to stdoutPath when given (then
// EngineRun::out stays empty).
EngineRun runEngine(const std::vector<std::string>& words, const char* stdoutPath = nullptr);

#endif
