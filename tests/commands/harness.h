// Runs the engine in-process against the linked simulated pedal and captures what it prints.
#ifndef COMMANDS_TEST_HARNESS_H
#define COMMANDS_TEST_HARNESS_H

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "dfusim.h"

struct EngineRun {
    int code = 0;
    std::string out;  // raw bytes written to stdout
    std::string err;
};

// programmer_main with writable copies of the words; argv[0] is supplied. stdout goes to a
// temporary file, or to stdoutPath when given (then EngineRun::out stays empty).
EngineRun runEngine(const std::vector<std::string>& words, const char* stdoutPath = nullptr);

// The per-process temporary directory of writeTempFile.
std::string tempDirPath();

// Writes text to a fresh file in a per-process temporary directory; returns its path.
std::string writeTempFile(const std::string& name, const std::string& text);

// Intel HEX text for data at a 32-bit address (extended linear address records, 16-byte lines).
std::string hexFor(uint32_t address, const std::vector<uint8_t>& data);

// Sequence number of the first logged transfer that matches, or 0.
uint32_t firstTransfer(const std::function<bool(const dfusim::LogEntry&)>& match);

bool isDownloadStarting(const dfusim::LogEntry& e, const std::vector<uint8_t>& prefix);
bool isProgrammingMessage(const dfusim::LogEntry& e);
int countRequests(uint8_t bRequest);

bool endsWith(const std::string& text, const std::string& suffix);
bool contains(const std::string& text, const std::string& part);

#endif
