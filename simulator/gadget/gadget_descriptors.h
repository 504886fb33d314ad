// What FunctionFS takes from the program: the function's descriptors and strings, built from
// the device model's own configuration descriptor.
#ifndef DFUSIM_GADGET_DESCRIPTORS_H
#define DFUSIM_GADGET_DESCRIPTORS_H

#include "sim_device.h"

#include <cstdint>
#include <vector>

namespace dfusim {
namespace gadget {

// The descriptor blob (FunctionFS format 2): the model's interface descriptors for full and
// high speed, with control requests of any recipient handed to the program. Without
// `dfuFunctional` the DFU functional descriptor (type 0x21) is left out, for kernels whose
// FunctionFS refuses it.
std::vector<uint8_t> functionDescriptors(const detail::Device& device, bool dfuFunctional);
// The strings blob: the interface has no string of its own.
std::vector<uint8_t> functionStrings();

}  // namespace gadget
}  // namespace dfusim

#endif
