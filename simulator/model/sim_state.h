// A device's memories as plain files in a state directory (flash.bin, eeprom.bin, and user.bin
// with fuses.bin on AVR32 or config.bin on the other chips), shared by successive processes.
#ifndef DFUSIM_STATE_H
#define DFUSIM_STATE_H

#include "sim_device.h"

#include <string>

namespace dfusim {
namespace detail {

// Loads the files of `dir` into `d`. A missing file or one of the wrong size (with a message)
// leaves that memory fresh and marks the device dirty, so the next save writes it.
void loadMemories(Device& d, const std::string& dir);
// Writes every memory of `d` to `dir` when the device is dirty, each file replaced atomically.
void saveMemories(Device& d, const std::string& dir);

}  // namespace detail
}  // namespace dfusim

#endif
