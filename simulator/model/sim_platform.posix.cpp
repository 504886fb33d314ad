// POSIX versions of the simulator's operating-system pieces.
#include "sim_platform.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sstream>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dfusim {
namespace detail {

// Splits the path at its slashes and creates one prefix at a time, parents first: "/a//b" calls
// mkdir for "/a", then for "/a/b", the empty pieces being skipped.
bool makeDirs(const std::string& path) {
    if (path.empty()) return false;
    std::string partial;
    std::stringstream parts(path);
    std::string piece;
    if (path[0] == '/') partial = "/";
    while (std::getline(parts, piece, '/')) {
        if (piece.empty()) continue;
        partial += piece;
        // A directory that is already there counts as success, so a second run, or two processes
        // creating the same path at once, can go on.
        if (mkdir(partial.c_str(), 0777) != 0 && errno != EEXIST) return false;
        partial += "/";
    }
    return true;
}

bool writeAtomically(const std::string& path, const std::vector<uint8_t>& bytes) {
    // Beside the target, because rename() cannot cross file systems; the process id keeps two
    // processes that save the same file out of each other's temporary.
    std::string temp = path + ".tmp." + std::to_string(static_cast<long>(getpid()));
    FILE* f = std::fopen(temp.c_str(), "wb");
    if (f == nullptr) return false;
    bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // The call comes before "&& ok" so that it runs even after a short write; fclose below
    // likewise has to release the stream in either case.
    ok = std::fflush(f) == 0 && ok;
    ok = std::fclose(f) == 0 && ok;
    if (!ok || std::rename(temp.c_str(), path.c_str()) != 0) {
        std::remove(temp.c_str());
        return false;
    }
    return true;
}

bool SharedFile::map(const std::string& path, size_t size) {
    unmap();
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    // The size must match exactly: touching mapped pages beyond the end of the file raises SIGBUS,
    // and mmap refuses a length of zero.
    if (fstat(fd, &st) != 0 || size == 0 || static_cast<unsigned long long>(st.st_size) != size) {
        close(fd);
        errno = EINVAL;
        return false;
    }
    void* view = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    // Kept here because close() may overwrite the errno that mmap set.
    int error = errno;
    close(fd);  // the mapping keeps the file
    if (view == MAP_FAILED) {
        errno = error;
        return false;
    }
    data_ = static_cast<uint8_t*>(view);
    size_ = size;
    return true;
}

void SharedFile::unmap() {
    // munmap needs the length of the mapping, so size_ is cleared only afterwards; with data_ null
    // a repeated call does nothing.
    if (data_ != nullptr) munmap(data_, size_);
    data_ = nullptr;
    size_ = 0;
}

long long fileSize(const std::string& path) {
    struct stat st;
    // -1 keeps a file that cannot be examined apart from an empty one, which gives 0.
    return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

std::string fileStamp(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return std::string();
    std::ostringstream stamp;
    stamp << st.st_dev << ':' << st.st_ino << ':' << st.st_size << ':' << st.st_mtim.tv_sec << '.' << st.st_mtim.tv_nsec
          << ':' << st.st_ctim.tv_sec << '.' << st.st_ctim.tv_nsec;
    return stamp.str();
}

int takeClaimLock(const std::string& dir) {
    // flock belongs to the open file, not the process: a second open in this process conflicts
    // too, and the kernel drops it when the last descriptor closes, at exit included.
    std::string path = dir + "/claim.lock";
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return -errno;
    // LOCK_NB makes a held lock fail at once instead of waiting for its holder.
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

}  // namespace detail
}  // namespace dfusim
