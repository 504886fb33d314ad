/*
 * Packs the byte blobs that are written to FunctionFS's ep0, descriptors first and then strings,
 * with each header field appended as a little-endian 32-bit word.
 */
#include "gadget_descriptors.h"

#include <linux/usb/functionfs.h>

namespace dfusim {
namespace gadget {

namespace {

void appendLe32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Overwrites four bytes that must already exist; it never grows the vector.
void patchLe32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

std::vector<uint8_t> functionDescriptors(const detail::Device& device, bool dfuFunctional) {
    // Everything after the configuration header: the gadget layer writes that header itself.
    std::vector<uint8_t> config = device.configDescriptor();
    std::vector<uint8_t> descs;
    uint32_t count = 0;
    // config[0] is the header's own length, so the walk starts just behind it. A length byte below
    // 2 ends the loop, since a zero would never advance it.
    for (size_t at = config[0]; at + 2 <= config.size() && config[at] >= 2; at += config[at]) {
        if (config[at + 1] == 0x21 && !dfuFunctional) continue;
        descs.insert(descs.end(), config.begin() + static_cast<long>(at),
                     config.begin() + static_cast<long>(at + config[at]));
        ++count;
    }
    std::vector<uint8_t> blob;
    appendLe32(blob, FUNCTIONFS_DESCRIPTORS_MAGIC_V2);
    appendLe32(blob, 0);  // length, below
    appendLe32(blob, FUNCTIONFS_HAS_FS_DESC | FUNCTIONFS_HAS_HS_DESC | FUNCTIONFS_ALL_CTRL_RECIP);
    // One count per speed flag, full speed first; both match because the same descriptors are
    // appended twice.
    appendLe32(blob, count);
    appendLe32(blob, count);
    blob.insert(blob.end(), descs.begin(), descs.end());  // full speed
    blob.insert(blob.end(), descs.begin(), descs.end());  // high speed: the same, no endpoints
    // The length includes the 20-byte header: a single 9-byte descriptor gives 20 + 2 * 9 = 38.
    patchLe32(blob, 4, static_cast<uint32_t>(blob.size()));
    return blob;
}

std::vector<uint8_t> functionStrings() {
    std::vector<uint8_t> blob;
    appendLe32(blob, FUNCTIONFS_STRINGS_MAGIC);
    // Total length: just these four 4-byte fields.
    appendLe32(blob, 16);
    appendLe32(blob, 0);  // strings
    appendLe32(blob, 0);  // languages
    return blob;
}

}  // namespace gadget
}  // namespace dfusim
