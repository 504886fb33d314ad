// The updater's three engine calls, made the way its job thread makes them (fresh writable
// words for each call, tests/support/engine_run.h), without JUCE.
#ifndef FAULTSWEEP_UPDATE_DRIVER_H
#define FAULTSWEEP_UPDATE_DRIVER_H

#include <functional>
#include <string>

namespace faultsweep {

constexpr int kSteps = 3;  // erase, flash, start

struct UpdateOutcome {
    int calls = 0;                  // engine calls made
    int exitCodes[kSteps] = {0, 0, 0};  // of the calls made, in order
    int result = 0;                 // 0 success, else the failed step: 1 erase, 2 flash, 3 start
};

// Erase, flash --suppress-bootloader-mem FILE, start; stops at the first non-zero exit code.
// afterStep(step) runs after each call (1-based), whatever its exit code.
// ignoreFlashFailure makes it a careless driver that goes on to start after a failed flash;
// only the sweep's check of itself uses it.
UpdateOutcome runUpdate(const std::string& target, const std::string& hexFile,
                        const std::function<void(int)>& afterStep = {}, bool ignoreFlashFailure = false);

}  // namespace faultsweep

#endif
