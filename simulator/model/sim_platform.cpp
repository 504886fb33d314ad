// POSIX versions of the simulator's operating-system pieces.
#include "sim_platform.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dfusim {
namespace detail {

bool makeDirs(const std::string& path) {
    if (path.empty()) return false;
    std::string partial;
    std::stringstream parts(path);
    std::string piece;
    if (path[0] == '/') partial = "/";
    while (std::getline(parts, piece, '/')) {
        if (piece.empty()) continue;
        partial += piece;
        if (mkdir(partial.c_str(), 0777) != 0 && errno != EEXIST) return false;
        partial += "/";
    }
    return true;
}

bool writeAtomically(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::string temp = path + ".tmp." + std::to_string(static_cast<long>(getpid()));
    FILE* f = std::fopen(temp.c_str(), "wb");
    if (f == nullptr) return false;
    bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    ok = std::fflush(f) == 0 && ok;
    ok = std::fclose(f) == 0 && ok;
    if (!ok || std::rename(temp.c_str(), path.c_str()) != 0) {
        std::remove(temp.c_str());
        return false;
    }
    return true;
}

int takeClaimLock(const std::string& dir) {
    // flock belongs to the open file, not the process: a second open in this process conflicts
    // too, and the kernel drops it when the last descriptor closes, at exit included.
    std::string path = dir + "/claim.lock";
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return -errno;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int error = errno;
        close(fd);
        return error == EWOULDBLOCK ? -EBUSY : -error;
    }
    return fd;
}

void releaseClaimLock(int token) {
    if (token >= 0) close(token);
}

const char* busName() {
    return "001";
}

std::string deviceName(unsigned number, uint16_t, uint16_t) {
    char name[16];
    std::snprintf(name, sizeof name, "%03u", number);
    return name;
}

int driverResult(int result) {
    return result;
}

}  // namespace detail
}  // namespace dfusim
