// Everything the engine keeps between its function calls, in one record. The updater runs the
// engine in its own process once per update, so whatever one run leaves here must not choose,
// draw or explain the next one: engine_state_reset() at the start of each run clears it all but
// what lives on purpose for the whole process. Private to the engine.
#ifndef BRAKKA_ENGINE_STATE_H
#define BRAKKA_ENGINE_STATE_H

#include <cstdint>
#include <set>
#include <string>

#include "engine_types.h"
#include "progress.h"
#include "report.h"

// What one run learns and leaves: cleared by engine_state_reset().
struct engine_run_state {
    // The progress line (progress.cpp).
    struct progress_state {
        bool enabled = false;
        bool tracking = false;  // between begin and end, drawn or not
        bool active = false;    // a line is being drawn
        bool drawn = false;     // the cursor stands at the end of a drawn line
        const char* label = "";
        uint64_t done = 0;
        uint64_t total = 0;
        int shown = -1;  // percentage on screen, -1: nothing yet
        int width = 0;   // characters of the line on screen
    } progress;

    // The device chosen on the bus and what discovery noted about others (dfu/dfu_bus.cpp).
    struct bus_state {
        char selected_bus[64] = "";
        char selected_file[64] = "";
        char selected_port[64] = "";
        // Where the ports are looked up; tests point it at a tree of their own.
        std::string sysfs_root = "/sys/bus/usb/devices";
        // After a reset of the chosen device: the names its bus showed then (other devices),
        // and the port it sat in when sysfs knew it.
        bool following = false;
        std::set<std::string> names_before_reset;
        std::string name_before_reset;
        std::string name_after_reset;
        std::string port_before_reset;
        std::string bus_before_reset;
        // The port of the device the restriction last accepted, looked up before any reset
        // could take it off the bus.
        std::string chosen_port;

        bool denied = false;
        char denied_name[DFU_BUS_NAME_LENGTH] = "";

        dfu_bus_step failed_step = DFU_STEP_NONE;
        int failed_result = 0;
        char failed_name[DFU_BUS_NAME_LENGTH] = "";
    } bus;

    // Why the last erase or blank check got no status (atmel/atmel.cpp).
    struct status_state {
        int transfer_error = 0;  // of the last status that could not be read, 0 when read
        int polls = 0;
    } status;

    // The first reason a command line was refused, kept until the usage is printed
    // (arguments.cpp).
    char rejection[320] = "";
};

struct engine_state {
    // Kept for the whole process on purpose, and left alone by the reset:
    // - the diagnostic threshold: only --debug sets it, and it holds for the runs that follow
    //   in the process, which callers rely on (a level set once serves every later run);
    // - the DFU block counter: the wValue of every DNLOAD and UPLOAD, which a bootloader may
    //   track across sessions, so it goes on counting from one run to the next.
    int debug_level = 0;
    uint16_t dfu_block_counter = 0;

    // Who listens in on the reports and the progress (report.cpp, progress.cpp): set by a
    // program that runs the engine in-process, for as many runs as it likes.
    struct observer_state {
        report_observer report = nullptr;
        void* report_context = nullptr;
        progress_observer progress = nullptr;
        void* progress_context = nullptr;
    } observers;

    engine_run_state run;
};

extern engine_state engine;

// Clears what the previous run left; keeps debug_level, dfu_block_counter and the observers.
void engine_state_reset();

#endif
