// brakka: the programming engine as a command-line tool.
#include <cstring>
#include <string>
#include <vector>

#include "commands.h"

int main(int argc, char** argv)
{
    // The engine blanks the arguments it consumes; give it copies it may write to.
    std::vector<std::string> copies;
    copies.reserve(static_cast<size_t>(argc));
    for (int i = 0; i < argc; i++)
        copies.emplace_back((nullptr != argv[i]) ? argv[i] : "");

    std::vector<char*> writable;
    writable.reserve(copies.size() + 1);
    for (std::string& copy : copies)
        writable.push_back(&copy[0]);
    writable.push_back(nullptr);

    return programmer_main(argc, writable.data());
}
