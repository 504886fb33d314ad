// The memories of a device as plain files in a state directory.
#include "sim_state.h"

#include "sim_platform.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace dfusim {
namespace detail {

namespace {

// Ties a file name to a member of Device through a pointer to member, so that one loop can handle
// every memory as d.*file.memory.
struct MemoryFile {
    const char* name;
    std::vector<uint8_t> Device::*memory;
};

// The index into this table is also the index into maps_, so the number of entries has to equal
// MemoryStore::kCount.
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
    if (!MemoryStore(dir).load(d)) d.dirty = true;
}

// Changes still queued count as well as the dirty flag: they have not reached a file yet.
void saveMemories(Device& d, const std::string& dir) {
    if (d.dirty || !d.changes.empty()) MemoryStore(dir).save(d);
}

std::string MemoryStore::path(size_t file) const {
    return dir_ + "/" + kFiles[file].name;
}

// Each file is judged on its own: one that fails makes the result false, but the others are still
// loaded.
bool MemoryStore::load(Device& d) {
    bool complete = true;
    for (size_t i = 0; i < kCount; ++i) {
        if (!fileWanted(d, kFiles[i])) continue;
        std::vector<uint8_t>& memory = d.*kFiles[i].memory;
        // While mapped, the bytes come straight from the shared view, which includes what other
        // processes have written through theirs.
        if (maps_[i].mapped()) {
            memory.assign(maps_[i].data(), maps_[i].data() + maps_[i].size());
            continue;
        }
        std::ifstream in(path(i), std::ios::binary);
        if (!in) {
            complete = false;
            continue;
        }
        // The extra parentheses around the first iterator keep this from being parsed as a
        // function declaration.
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The vector already has the chip's size before loading, so it serves as the expected
        // length and is replaced only by a file of that same length.
        if (bytes.size() != memory.size()) {
            std::fprintf(stderr, "dfusim: %s holds %zu bytes, the chip has %zu: starting from a fresh chip\n",
                         path(i).c_str(), bytes.size(), memory.size());
            complete = false;
            continue;
        }
        memory = bytes;
    }
    return complete;
}

bool MemoryStore::open(const Device& d) {
    close();
    // Set before anything can fail: a store with some or no files mapped still counts as open
    // until close(), and save() writes the unmapped memories whole.
    open_ = true;
    if (!makeDirs(dir_)) {
        std::fprintf(stderr, "dfusim: cannot create %s: %s\n", dir_.c_str(), std::strerror(errno));
        return false;
    }
    bool ok = true;
    for (size_t i = 0; i < kCount; ++i) {
        if (!fileWanted(d, kFiles[i])) continue;
        const std::vector<uint8_t>& memory = d.*kFiles[i].memory;
        const std::string file = path(i);
        const long long size = fileSize(file);
        // A missing file gives -1, which equals no memory size, so it is created here, but without
        // the message meant for a file of the wrong length.
        if (size != static_cast<long long>(memory.size())) {
            if (size >= 0)
                std::fprintf(stderr, "dfusim: %s holds %lld bytes, the chip has %zu: it is written anew\n",
                             file.c_str(), size, memory.size());
            // Whole and in one step: another process may be reading it.
            if (!writeAtomically(file, memory)) {
                std::fprintf(stderr, "dfusim: cannot write %s: %s\n", file.c_str(), std::strerror(errno));
                ok = false;
                // Without a file of the right length there is nothing to map; the remaining files
                // are still tried.
                continue;
            }
        }
        // An empty memory has its empty file by now, but SharedFile::map rejects size 0, which
        // would be reported as a failure.
        if (memory.empty()) continue;
        if (!maps_[i].map(file, memory.size())) {
            std::fprintf(stderr, "dfusim: cannot map %s: %s\n", file.c_str(), std::strerror(errno));
            ok = false;
        }
    }
    return ok;
}

void MemoryStore::close() {
    for (SharedFile& map : maps_) map.unmap();
    open_ = false;
}

// Each queued change names a memory and a half-open range from..to; only that range is copied into
// the view, so from 4 to 8 copies four bytes at offset 4.
void MemoryStore::write(Device& d) {
    for (const Device::Change& change : d.changes) {
        bool written = false;
        for (size_t i = 0; i < kCount; ++i) {
            // The memory is recognised by its address, so the changes must point into this very
            // Device, not into a copy of it.
            if (change.memory != &(d.*kFiles[i].memory) || !maps_[i].mapped()) continue;
            if (change.to <= maps_[i].size() && change.from < change.to)
                std::memcpy(maps_[i].data() + change.from, change.memory->data() + change.from,
                            change.to - change.from);
            written = true;
        }
        // No mapped file took this change. The queue is cleared below, so the dirty flag is what
        // makes saveMemories write the memory later.
        if (!written) d.dirty = true;
    }
    d.changes.clear();
}

bool MemoryStore::save(Device& d) {
    const bool wasOpen = open_;
    // A closed store is opened just for this save, which creates the directory and any missing
    // files. The result can be ignored, since whatever stayed unmapped is written whole below.
    if (!wasOpen) open(d);
    bool ok = true;
    for (size_t i = 0; i < kCount; ++i) {
        if (!fileWanted(d, kFiles[i])) continue;
        const std::vector<uint8_t>& memory = d.*kFiles[i].memory;
        // Copying into the existing file keeps the views of other processes attached to it; a
        // rename would leave them on the replaced file.
        if (maps_[i].mapped() && maps_[i].size() == memory.size()) {
            std::memcpy(maps_[i].data(), memory.data(), memory.size());
        } else if (!memory.empty() && !writeAtomically(path(i), memory)) {
            std::fprintf(stderr, "dfusim: cannot write %s: %s\n", path(i).c_str(), std::strerror(errno));
            ok = false;
        }
    }
    // Only a mapping made by this call is undone; one that was open before stays open for further
    // write() calls.
    if (!wasOpen) close();
    d.changes.clear();
    if (ok) d.dirty = false;
    return ok;
}

}  // namespace detail
}  // namespace dfusim
