// Feeds arbitrary bytes to the Intel HEX reader as a file, for a few image sizes.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>

#include "intel_hex.h"

namespace {

// One in-memory file for the whole run, reopened by path so the reader uses fopen as usual.
const char* input_path(int* fd_out)
{
    static int fd = -1;
    static char path[64];
    if (fd < 0) {
        fd = memfd_create("hex_fuzz", 0);
        if (fd < 0) abort();
        snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    }
    *fd_out = fd;
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    int fd;
    const char* path = input_path(&fd);
    if (ftruncate(fd, 0) != 0) abort();
    if (size > 0 && pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) abort();

    // The tools' reader (-1), and the flash commands' readers for each layout.
    for (const int layout : {-1, static_cast<int>(HEX_LAYOUT_OFFSETS), static_cast<int>(HEX_LAYOUT_AVR32_FLASH)}) {
        for (const int max_size : {1, 256, 4096}) {
            int usage = 0;
            int status = 0;
            hex_counts counts = {};
            int16_t* image = nullptr;
            if (layout < 0) {
                image = intel_hex_to_buffer(path, max_size, &usage, &status);
            } else {
                image = intel_hex_read_memory(path, max_size, static_cast<hex_layout>(layout), &counts, &status);
                usage = counts.bytes > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(counts.bytes);
            }
            if (image == nullptr) {
                if (status != 40 && status != 50 && status != 60) abort();
                continue;
            }
            if (status != 0 || usage < 0) abort();
            // Every stored byte was counted, and cells hold only -1 or a byte.
            int defined = 0;
            for (int i = 0; i < max_size; ++i) {
                if (image[i] < -1 || image[i] > 255) abort();
                if (image[i] >= 0) ++defined;
            }
            if (defined > usage) abort();
            // Bytes left out below the AVR32 flash are counted, never stored.
            if (layout >= 0 && defined + counts.below_flash > counts.bytes) abort();
            free(image);
        }
    }
    return 0;
}
