// What the simulator needs from the operating system, kept in one place so that another
// system can bring its own: directories, whole-file replacement, shared file mappings, file
// stamps and the claim lock.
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

// A file mapped into memory and shared with every process that maps it: each store reaches the
// file as it is made, as a chip's cells change one write at a time, so a process killed between
// two stores leaves the file with the first and without the second.
class SharedFile {
  public:
    SharedFile() = default;
    ~SharedFile() { unmap(); }
    SharedFile(const SharedFile&) = delete;
    SharedFile& operator=(const SharedFile&) = delete;

    // Maps `path`, which must exist and hold exactly `size` (> 0) bytes. False, with errno set,
    // when it cannot be opened or mapped or has another size.
    bool map(const std::string& path, size_t size);
    void unmap();
    bool mapped() const { return data_ != nullptr; }
    uint8_t* data() const { return data_; }
    size_t size() const { return size_; }

  private:
    uint8_t* data_ = nullptr;
    size_t size_ = 0;
};

// The size of `path`, or -1 when it does not exist or cannot be examined.
long long fileSize(const std::string& path);

// A text that changes whenever `path` is written, touched or replaced; empty when it does not
// exist.
std::string fileStamp(const std::string& path);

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
