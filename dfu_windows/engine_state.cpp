// The engine's one record of process-wide state, and its reset.
#include "engine_state.h"

#include "debug.h"
#include "dfu/dfu.h"

engine_state engine;

// The two values that persist, under the names the engine and its tests use (debug.h, dfu/dfu.h).
int& debug_level = engine.debug_level;
uint16_t& dfu_block_counter = engine.dfu_block_counter;

void engine_state_reset()
{
    engine.run = engine_run_state();
}
