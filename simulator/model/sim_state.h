// A device's memories as plain files in a state directory (flash.bin, eeprom.bin, and user.bin
// with fuses.bin on AVR32 or config.bin on the other chips), shared by successive processes and
// by processes that run at the same time.
#ifndef DFUSIM_STATE_H
#define DFUSIM_STATE_H

#include "sim_device.h"
#include "sim_platform.h"

#include <string>

namespace dfusim {
namespace detail {

// Loads the files of `dir` into `d`. A missing file or one of the wrong size (with a message)
// leaves that memory fresh and marks the device dirty, so the next save writes it.
void loadMemories(Device& d, const std::string& dir);
// Writes every memory of `d` to `dir` when it changed (dirty, or changes not passed on yet),
// into the files in place (see MemoryStore::save).
void saveMemories(Device& d, const std::string& dir);

// The files of one device as a chip holds its memories: mapped while a host holds the claim, so
// that each change reaches them as the chip makes it.
class MemoryStore {
  public:
    explicit MemoryStore(std::string dir) : dir_(std::move(dir)) {}

    const std::string& dir() const { return dir_; }

    // Reads the files into `d`'s memories. A file that is missing, or has another size than the
    // memory (said on the standard error stream), leaves that memory as it is; false then.
    bool load(Device& d);

    // Maps the files while the chip is claimed, writing `d`'s memories to those that are missing
    // or have the wrong size first. False when a file could not be mapped (said); its memory is
    // then saved whole.
    bool open(const Device& d);
    void close();
    bool isOpen() const { return open_; }

    // Passes the ranges `d` changed on to the mapped files at once, as the chip writes them.
    // Without a mapping they wait for save().
    void write(Device& d);

    // Writes every memory of `d` to its file. False when one could not be written (said).
    bool save(Device& d);

  private:
    static constexpr size_t kCount = 5;
    std::string path(size_t file) const;

    std::string dir_;
    bool open_ = false;
    SharedFile maps_[kCount];
};

}  // namespace detail
}  // namespace dfusim

#endif
