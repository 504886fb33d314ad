// brakka: the programming engine as a command-line tool.
#include <cstring>
#include <string>
#include <vector>

#include "../platform_file.h"
#include "commands.h"

int main(int argc, char** argv)
{
    // The engine blanks the arguments it consumes; give it copies it may write to. They are
    // UTF-8 on every system, so that any file name reaches the engine whole.
    std::vector<std::string> copies = platform_utf8_arguments(argc, argv);

    std::vector<char*> writable;
    writable.reserve(copies.size() + 1);
    for (std::string& copy : copies)
        writable.push_back(&copy[0]);
    writable.push_back(nullptr);

    return programmer_main(static_cast<int>(copies.size()), writable.data());
}
