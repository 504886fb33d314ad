/*
 * Runs the engine once per step in a fixed order, keeping each exit code and handing control to
 * the caller's hook between steps.
 */
#include "update_driver.h"

#include "engine_run.h"

namespace faultsweep {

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
        // Stored before the hook and the failure check, so a failed flash leaves calls at 2 and
        // exitCodes[2] at its initial 0.
        outcome.exitCodes[outcome.calls++] = code;
        if (afterStep) {
            afterStep(step);
        }
        // An ignored flash failure leaves result at 0 unless start fails too; only exitCodes[1]
        // shows it.
        if (0 != code && !(ignoreFlashFailure && 2 == step)) {
            outcome.result = step;
            break;
        }
    }
    return outcome;
}

}  // namespace faultsweep
