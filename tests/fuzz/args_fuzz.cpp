// Feeds arbitrary argument vectors to the engine's argument parser. The input is split at
// line feeds into writable argument strings after a fixed program name.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "arguments.h"
#include "debug.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<std::vector<char>> strings;
    strings.push_back({'b', 'r', 'a', 'k', 'k', 'a', '\0'});
    std::vector<char> current;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == '\n') {
            current.push_back('\0');
            strings.push_back(current);
            current.clear();
        } else {
            current.push_back(static_cast<char>(data[i]));
        }
    }
    current.push_back('\0');
    strings.push_back(current);

    std::vector<char*> argv;
    for (auto& s : strings) argv.push_back(s.data());
    argv.push_back(nullptr);

    // The level survives between calls in one process; each input starts from a fresh one.
    debug_level = 0;
    programmer_arguments args;
    memset(&args, 0, sizeof args);
    const int result = parse_arguments(&args, static_cast<int>(strings.size()), argv.data());

    switch (result) {
    case 0:
        if (args.target < 0 || args.target >= TARGET_COUNT) abort();
        if (args.command < com_erase || args.command > com_reset) abort();
        if (args.command == com_flash || args.command == com_user || args.command == com_eflash) {
            // The file argument is one of ours, restored to its original text.
            const char* file = args.command_data.flash.file;
            if (file == nullptr || file[0] == '\0') abort();
            bool ours = false;
            for (auto& s : strings) ours = ours || file == s.data();
            if (!ours) abort();
        }
        break;
    case -2: case -3: case -4: case -5: case -6: case -8:
        break;
    default:
        abort();
    }
    debug_level = 0;
    return 0;
}
