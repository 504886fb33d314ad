// The C++ face of the simulated pedal: configuration, the transfer log, the memories and
// their state directory.
#include "sim_global.h"
#include "sim_platform.h"
#include "sim_state.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <strings.h>

namespace dfusim {
namespace detail {

namespace {

using Lock = std::lock_guard<std::mutex>;

// Runs as the atexit handler that sim() registers, so memory changes made since the last save
// still reach the state directories. It takes the mutex itself, which is why the loop calls the
// Locked variant.
void saveAllAtExit() {
    Sim& s = sim();
    Lock lock(s.mutex);
    for (size_t i = 0; i < s.slots.size(); ++i) saveStateLocked(static_cast<int>(i));
    // What this process's transfers would have taken on the pedal, for runs of a program we
    // cannot link against (another host preloading us).
    if (!s.config.clockFile.empty()) {
        if (FILE* f = std::fopen(s.config.clockFile.c_str(), "a")) {
            std::fprintf(f, "virtual-us %llu transfers %u\n", static_cast<unsigned long long>(s.clockMicros),
                         s.sequence);
            std::fclose(f);
        }
    }
}

// The caller must hold the mutex. The first access from the C++ API configures the bus from the
// environment here. A bad index throws, and the negative case is tested before the cast to size_t
// could turn it into a huge number.
Slot& slotAt(int index) {
    Sim& s = sim();
    ensureConfiguredLocked();
    if (index < 0 || static_cast<size_t>(index) >= s.slots.size())
        throw std::out_of_range("dfusim: no simulated device " + std::to_string(index));
    return s.slots[static_cast<size_t>(index)];
}

}  // namespace

Sim& sim() {
    // Never destroyed: a host may still call in while static objects are torn down.
    static Sim* instance = [] {
        Sim* s = new Sim;
        // Registered inside the one-time initializer, so the exit handler is installed once
        // however often sim() is called.
        std::atexit(saveAllAtExit);
        return s;
    }();
    return *instance;
}

Sim::~Sim() = default;

// An index outside the slots is ignored here, where slotAt() throws. A device without a state
// directory lives in this process alone and has nothing to save.
void saveStateLocked(int index) {
    Sim& s = sim();
    if (index < 0 || static_cast<size_t>(index) >= s.slots.size()) return;
    Slot& slot = s.slots[static_cast<size_t>(index)];
    if (!slot.stateDir.empty()) saveMemories(*slot.device, slot.stateDir);
}

// The file and the in-memory log are switched separately: logFile gets its line even when
// config.log is off. Closing the file after each entry puts the line on disk before the next
// transfer starts.
void appendLogLocked(const LogEntry& entry) {
    Sim& s = sim();
    if (!s.config.logFile.empty()) {
        if (FILE* f = std::fopen(s.config.logFile.c_str(), "a")) {
            std::fprintf(f, "%s\n", formatLogLine(entry).c_str());
            std::fclose(f);
        }
    }
    if (s.config.log) s.log.push_back(entry);
}

void configureLocked(const Config& config) {
    Sim& s = sim();
    // The old devices must be saved before the slots and the configuration are replaced below.
    for (size_t i = 0; i < s.slots.size(); ++i) saveStateLocked(static_cast<int>(i));
    // Handles from before are stale: their claims end with the bus they were on.
    for (Handle* h : s.handles) {
        releaseClaimLock(h->claimLock);
        h->claimLock = -1;
    }
    s.configured = true;
    s.config = config;
    // Old handles stay in s.handles so that usb_close can still free them. The new generation is
    // what makes reachable() turn them away.
    s.generation++;
    s.slots.clear();
    s.listed.clear();
    s.nodes.clear();
    s.bus = std::make_unique<usb_bus>();
    std::snprintf(s.bus->dirname, sizeof s.bus->dirname, "%s", busName());
    s.bus->location = 1;
    s.bussesFound = false;
    s.scanned = false;
#ifndef _WIN32
    usb_busses = nullptr;
#endif
    s.nextDevnum = 2;
    s.log.clear();
    s.sequence = 0;
    s.clockMicros = 0;
    s.lastError.clear();

    // An unknown target leaves configured set and the slots empty, so later calls do not try the
    // environment again.
    const Chip* chip = findChip(config.target);
    if (chip == nullptr) {
        std::fprintf(stderr, "dfusim: unknown target '%s': the bus stays empty\n", config.target.c_str());
        return;
    }
    for (int i = 0; i < config.devices; ++i) {
        Slot slot;
        slot.device = std::make_unique<Device>(*chip, deviceOptionsFor(config, i));
        // Such a device starts off the bus. arriveLocked() plugs it in during a later bus scan.
        if (config.arriveAfterMs > 0) {
            slot.present = false;
            slot.arriving = true;
        }
        // With stateDir "st" and three devices the directories are "st", "st/device1" and
        // "st/device2".
        if (!config.stateDir.empty())
            slot.stateDir = i == 0 ? config.stateDir : config.stateDir + "/device" + std::to_string(i);
        if (!slot.stateDir.empty()) loadMemories(*slot.device, slot.stateDir);
        // The slot has to be in the vector first, because saveStateLocked finds it by index.
        s.slots.push_back(std::move(slot));
        saveStateLocked(i);  // a fresh state directory gets its files at once
    }
}

void ensureConfiguredLocked() {
    Sim& s = sim();
    if (!s.configured) configureLocked(dfusim::configFromEnvironment());
}

}  // namespace detail

using detail::sim;
using Lock = std::lock_guard<std::mutex>;

void configure(const Config& config) {
    auto& s = sim();
    Lock lock(s.mutex);
    detail::configureLocked(config);
}

void configureFromEnvironment() {
    auto& s = sim();
    Lock lock(s.mutex);
    detail::configureLocked(dfusim::configFromEnvironment());
}

const std::vector<LogEntry>& transferLog() {
    auto& s = sim();
    Lock lock(s.mutex);
    return s.log;
}

// The sequence counter keeps running, so the transfer numbers that faults refer to do not shift
// when a test clears the log.
void clearLog() {
    auto& s = sim();
    Lock lock(s.mutex);
    s.log.clear();
}

std::string logText() {
    auto& s = sim();
    Lock lock(s.mutex);
    std::string text;
    for (const LogEntry& e : s.log) text += detail::formatLogLine(e) + "\n";
    return text;
}

// The device is marked dirty up front, because the caller writes through the reference after this
// method has returned. The reference ends with the device, at the next configure().
std::vector<uint8_t>& flash(int index) {
    auto& s = sim();
    Lock lock(s.mutex);
    detail::Device& d = *detail::slotAt(index).device;
    d.dirty = true;  // the caller may change it
    return d.flash;
}

std::vector<uint8_t>& eeprom(int index) {
    auto& s = sim();
    Lock lock(s.mutex);
    detail::Device& d = *detail::slotAt(index).device;
    d.dirty = true;
    return d.eeprom;
}

std::vector<uint8_t>& userPage(int index) {
    auto& s = sim();
    Lock lock(s.mutex);
    detail::Device& d = *detail::slotAt(index).device;
    d.dirty = true;
    return d.user;
}

std::vector<uint8_t>& fuses(int index) {
    auto& s = sim();
    Lock lock(s.mutex);
    detail::Device& d = *detail::slotAt(index).device;
    d.dirty = true;
    return d.fuses;
}

std::vector<uint8_t>& configBytes(int index) {
    auto& s = sim();
    Lock lock(s.mutex);
    detail::Device& d = *detail::slotAt(index).device;
    d.dirty = true;
    return d.config;
}

// A device still on its way counts as absent. Asking here does not bring it in; that takes a bus
// scan by the host.
bool onBus(int index) {
    auto& s = sim();
    Lock lock(s.mutex);
    return detail::slotAt(index).present;
}

bool runningApplication(int index) {
    auto& s = sim();
    Lock lock(s.mutex);
    return detail::slotAt(index).device->appMode();
}

uint16_t productId(int index) {
    auto& s = sim();
    Lock lock(s.mutex);
    return detail::slotAt(index).device->productId();
}

int dfuState(int index) {
    auto& s = sim();
    Lock lock(s.mutex);
    return detail::slotAt(index).device->state();
}

int dfuStatus(int index) {
    auto& s = sim();
    Lock lock(s.mutex);
    return detail::slotAt(index).device->status();
}

void saveState() {
    auto& s = sim();
    Lock lock(s.mutex);
    for (size_t i = 0; i < s.slots.size(); ++i) detail::saveStateLocked(static_cast<int>(i));
}

// Stays 0 until the first transfer, and goes back to 0 with every configure().
uint64_t virtualTimeMicros() {
    auto& s = sim();
    Lock lock(s.mutex);
    return s.clockMicros;
}

}  // namespace dfusim
