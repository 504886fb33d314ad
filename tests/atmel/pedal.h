// A bootloader on the simulated bus (tests/support/sim_pedal.h), opened for the bootloader
// layer, and this suite's compact view of what went over the wire.
#ifndef ATMEL_TEST_PEDAL_H
#define ATMEL_TEST_PEDAL_H

#include <cstdint>
#include <string>
#include <vector>

#include "atmel/atmel.h"
#include "dfusim.h"
#include "sim_pedal.h"

// Configures the chip and claims it without a single control transfer, so that fault numbers
// count from the first transfer of the code under test.
class Pedal {
public:
    explicit Pedal(const dfusim::Config& config);
    explicit Pedal(const std::string& target);
    ~Pedal();
    Pedal(const Pedal&) = delete;
    Pedal& operator=(const Pedal&) = delete;

    dfu_device* device() { return &device_; }
    bool opened() const { return nullptr != device_.handle; }

private:
    simpedal::Claim claim_;
    dfu_device device_ {};
};

// One line per transfer: "DN 06 03 00 00" (short downloads in full), "MSG n" (downloads above
// eight bytes), "DN" (empty download), "UP n", "ST", "CLR"; a failed transfer ends in " !result".
std::vector<std::string> wire();

// Data stages of the downloads that carried more than eight bytes (programming messages).
std::vector<std::vector<uint8_t>> messages();

// "DN 03 00 ..." for a command block, for building expected logs.
std::string dn(const std::vector<uint8_t>& bytes);

// Memory image cells of `size`, all holes.
std::vector<int16_t> holes(size_t size);

#endif
