// The simulated pedal: an Atmel USB DFU bootloader behind the libusb 0.1 API.
//
// Linked into a test in place of libusb (static library dfusim), or preloaded into an
// unmodified program (libdfusim.so, configured by the DFUSIM_* environment variables).
// Tests configure it through this C++ API; calling dfusim::configure() replaces the bus.
#ifndef DFUSIM_H
#define DFUSIM_H

#include "sim_config.h"
#include "sim_log.h"

#include <cstdint>
#include <string>
#include <vector>

namespace dfusim {

// Replaces the bus with fresh devices as configured and clears the log and the clock.
void configure(const Config& config);
// Configures from the DFUSIM_* environment variables (what the preloaded library does).
void configureFromEnvironment();

const std::vector<LogEntry>& transferLog();
void clearLog();
// The log as text, one line per transfer, the format DFUSIM_LOG writes.
std::string logText();

// Memories of device `index` (0-based), as the chip holds them now. With a state directory that
// other processes share, they are read from the files at configure() and whenever a claim is
// taken; changes made through these references are the newer chip and are written whole.
std::vector<uint8_t>& flash(int index = 0);
std::vector<uint8_t>& eeprom(int index = 0);
std::vector<uint8_t>& userPage(int index = 0);
std::vector<uint8_t>& fuses(int index = 0);  // 32 bytes, AVR32 only

// BSB, SBV, SSB, EB, HSB of device `index` (8051 and AVR; empty on AVR32).
std::vector<uint8_t>& configBytes(int index = 0);

// Whether device `index` is still on the bus (false after start or LeaveBus; true again when
// it re-enumerates as the application, see runningApplication()).
bool onBus(int index = 0);
// Whether device `index` runs its application (DFU runtime interface) instead of the bootloader.
bool runningApplication(int index = 0);
// The USB product id device `index` enumerates with now.
uint16_t productId(int index = 0);
// DFU state and status of device `index` as the next GETSTATE/GETSTATUS would see them.
int dfuState(int index = 0);
int dfuStatus(int index = 0);

// Writes changed memories of every device to its state directory now (also done on
// release, close, reset, leaving the bus, configure() and process exit).
void saveState();

// Virtual time in microseconds that the transfers so far would take on a full-speed device.
uint64_t virtualTimeMicros();

}  // namespace dfusim

#endif
