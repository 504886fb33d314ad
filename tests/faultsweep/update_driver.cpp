#include "update_driver.h"

#include <cstring>
#include <initializer_list>
#include <vector>

#include "commands/commands.h"

namespace faultsweep {

namespace {

// As the job does it: fresh writable buffers for every call, each as long as its text,
// because the engine blanks the words it has used.
int callEngine(std::initializer_list<std::string> words)
{
    std::vector<std::vector<char>> buffers;
    std::vector<char*> argv;
    buffers.reserve(words.size());
    for (const std::string& word : words) {
        buffers.emplace_back(word.c_str(), word.c_str() + word.size() + 1);
        argv.push_back(buffers.back().data());
    }
    argv.push_back(nullptr);
    return programmer_main(static_cast<int>(words.size()), argv.data());
}

}  // namespace

UpdateOutcome runUpdate(const std::string& target, const std::string& hexFile,
                        const std::function<void(int)>& afterStep, bool ignoreFlashFailure)
{
    UpdateOutcome outcome;
    for (int step = 1; step <= kSteps; ++step) {
        int code = 0;
        switch (step) {
        case 1: code = callEngine({ "Brakka", target, "erase" }); break;
        case 2: code = callEngine({ "Brakka", target, "flash", "--suppress-bootloader-mem", hexFile }); break;
        default: code = callEngine({ "Brakka", target, "start" }); break;
        }
        outcome.exitCodes[outcome.calls++] = code;
        if (afterStep) {
            afterStep(step);
        }
        if (0 != code && !(ignoreFlashFailure && 2 == step)) {
            outcome.result = step;
            break;
        }
    }
    return outcome;
}

}  // namespace faultsweep
