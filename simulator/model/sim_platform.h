// What the simulator needs from the operating system, kept in one place so that another
// system can bring its own: directories, whole-file replacement and the claim lock.
#ifndef DFUSIM_PLATFORM_H
#define DFUSIM_PLATFORM_H

#include <cstdint>
#include <string>
#include <vector>

namespace dfusim {
namespace detail {

// Creates `path` and its parents. False when one of them cannot be made.
bool makeDirs(const std::string& path);

// Replaces `path` with `bytes` in one step (temporary name, then rename), so a reader sees the
// old or the new file, never half of one.
bool writeAtomically(const std::string& path, const std::vector<uint8_t>& bytes);

// Takes the claim of the device whose memories live in `dir`, exclusive across every process
// that preloads the simulator. Returns a token (>= 0) for releaseClaimLock, -EBUSY when another
// handle or process holds it, or another negative errno when the lock cannot be taken at all.
// The operating system drops the lock when the process ends, however it ends.
int takeClaimLock(const std::string& dir);
void releaseClaimLock(int token);

// How this system's libusb names the bus and a device on it: Linux "001" and "005";
// libusb-win32 one bus "bus-0" and each device by its driver path with the ids added,
// "\\.\libusb0-0005--0x03eb-0x2ff6".
const char* busName();
std::string deviceName(unsigned number, uint16_t vendor, uint16_t product);

// A failure as this system's libusb reports it, from the Linux errno the simulator uses.
// libusb-win32 knows only -EINVAL, -ENOMEM, its own ETIMEDOUT (116) and -EIO for the rest.
int driverResult(int result);

}  // namespace detail
}  // namespace dfusim

#endif
