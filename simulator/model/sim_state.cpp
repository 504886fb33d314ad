// The memories of a device as plain files in a state directory.
#include "sim_state.h"

#include "sim_platform.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

namespace dfusim {
namespace detail {

namespace {

// Loads `path` into `memory` when it exists with the memory's size. Returns false when the
// file must be (re)written.
bool loadFile(const std::string& path, std::vector<uint8_t>& memory) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() != memory.size()) {
        std::fprintf(stderr, "dfusim: %s holds %zu bytes, the chip has %zu: starting from a fresh chip\n", path.c_str(),
                     bytes.size(), memory.size());
        return false;
    }
    memory = bytes;
    return true;
}

struct MemoryFile {
    const char* name;
    std::vector<uint8_t> Device::*memory;
};

const MemoryFile kFiles[] = {
    {"flash.bin", &Device::flash}, {"eeprom.bin", &Device::eeprom}, {"user.bin", &Device::user},
    {"fuses.bin", &Device::fuses}, {"config.bin", &Device::config},
};

bool fileWanted(const Device& d, const MemoryFile& file) {
    // AVR32 chips have a user page and fuses; the others have configuration bytes.
    if (file.memory == &Device::user || file.memory == &Device::fuses) return d.avr32();
    if (file.memory == &Device::config) return !d.avr32();
    return true;
}

}  // namespace

void loadMemories(Device& d, const std::string& dir) {
    for (const MemoryFile& file : kFiles) {
        if (!fileWanted(d, file)) continue;
        if (!loadFile(dir + "/" + file.name, d.*file.memory)) d.dirty = true;
    }
}

void saveMemories(Device& d, const std::string& dir) {
    if (!d.dirty) return;
    if (!makeDirs(dir)) {
        std::fprintf(stderr, "dfusim: cannot create %s: %s\n", dir.c_str(), std::strerror(errno));
        return;
    }
    bool ok = true;
    for (const MemoryFile& file : kFiles) {
        if (!fileWanted(d, file)) continue;
        std::string path = dir + "/" + file.name;
        if (!writeAtomically(path, d.*file.memory)) {
            std::fprintf(stderr, "dfusim: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
            ok = false;
        }
    }
    if (ok) d.dirty = false;
}

}  // namespace detail
}  // namespace dfusim
