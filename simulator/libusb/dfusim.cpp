// The C++ face of the simulated pedal: configuration, the transfer log, the memories and
// their state directory.
#include "sim_global.h"
#include "sim_platform.h"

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

std::string trim(const std::string& text) {
    size_t b = text.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return std::string();
    size_t e = text.find_last_not_of(" \t\r\n");
    return text.substr(b, e - b + 1);
}

// long long: a transfer number reaches 0xFFFFFFFF, beyond a Windows long.
bool parseInt(const std::string& text, long long& out) {
    std::string t = trim(text);
    if (t.empty()) return false;
    errno = 0;
    char* end = nullptr;
    long long v = std::strtoll(t.c_str(), &end, 0);
    if (errno != 0 || end == t.c_str() || *end != '\0') return false;
    out = v;
    return true;
}

// Loads `path` into `memory` when it exists with the memory's size. Returns false when the
// file must be (re)written.
bool loadFile(const std::string& path, std::vector<uint8_t>& memory) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() != memory.size()) {
        std::fprintf(stderr, "dfusim: %s holds %zu bytes, the chip has %zu: starting from a fresh chip\n", path.c_str(),
                     bytes.size(), memory.size());
        return false;
    }
    memory = bytes;
    return true;
}

struct MemoryFile {
    const char* name;
    std::vector<uint8_t> Device::*memory;
};

const MemoryFile kFiles[] = {
    {"flash.bin", &Device::flash}, {"eeprom.bin", &Device::eeprom}, {"user.bin", &Device::user},
    {"fuses.bin", &Device::fuses}, {"config.bin", &Device::config},
};

bool fileWanted(const Device& d, const MemoryFile& file) {
    // AVR32 chips have a user page and fuses; the others have configuration bytes.
    if (file.memory == &Device::user || file.memory == &Device::fuses) return d.avr32();
    if (file.memory == &Device::config) return !d.avr32();
    return true;
}

void loadState(Slot& slot) {
    if (slot.stateDir.empty()) return;
    Device& d = *slot.device;
    for (const MemoryFile& file : kFiles) {
        if (!fileWanted(d, file)) continue;
        if (!loadFile(slot.stateDir + "/" + file.name, d.*file.memory)) d.dirty = true;
    }
}

Slot& slotAt(int index) {
    Sim& s = sim();
    ensureConfiguredLocked();
    if (index < 0 || static_cast<size_t>(index) >= s.slots.size())
        throw std::out_of_range("dfusim: no simulated device " + std::to_string(index));
    return s.slots[static_cast<size_t>(index)];
}

const char* envText(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0' ? v : nullptr;
}

bool envFlag(const char* name) {
    const char* v = envText(name);
    return v != nullptr && std::strcmp(v, "0") != 0 && strcasecmp(v, "false") != 0 && strcasecmp(v, "no") != 0;
}

Config configFromEnvironment() {
    Config c;
    if (const char* v = envText("DFUSIM_TARGET")) c.target = v;
    if (const char* v = envText("DFUSIM_STATE")) c.stateDir = v;
    if (const char* v = envText("DFUSIM_LOG")) c.logFile = v;
    if (const char* v = envText("DFUSIM_CLOCK")) c.clockFile = v;
    if (const char* v = envText("DFUSIM_DEVICES")) {
        long long n = 0;
        if (parseInt(v, n) && n >= 0 && n <= 16)
            c.devices = static_cast<int>(n);
        else
            std::fprintf(stderr, "dfusim: DFUSIM_DEVICES must be a number from 0 to 16, not '%s'\n", v);
    }
    if (const char* v = envText("DFUSIM_START_STATE")) {
        std::stringstream list(v);
        std::string name;
        while (std::getline(list, name, ',')) {
            StartState st;
            if (parseStartState(trim(name), st))
                c.deviceStartStates.push_back(st);
            else
                std::fprintf(stderr, "dfusim: unknown start state '%s' in DFUSIM_START_STATE\n", name.c_str());
        }
        if (c.deviceStartStates.size() == 1) {
            c.startState = c.deviceStartStates[0];
            c.deviceStartStates.clear();
        }
    }
    if (const char* v = envText("DFUSIM_FAULTS")) {
        std::string error;
        if (!parseFaultScript(v, c.faults, &error)) std::fprintf(stderr, "dfusim: DFUSIM_FAULTS: %s\n", error.c_str());
    }
    if (const char* v = envText("DFUSIM_ARRIVE_MS")) {
        long long ms = 0;
        if (parseInt(v, ms) && ms >= 0 && ms <= 3600000)
            c.arriveAfterMs = static_cast<int>(ms);
        else
            std::fprintf(stderr, "dfusim: DFUSIM_ARRIVE_MS must be a number of milliseconds, not '%s'\n", v);
    }
    c.writeProtected = envFlag("DFUSIM_WRITE_PROTECT");
    c.readProtected = envFlag("DFUSIM_READ_PROTECT");
    c.resetReturnsInTime = !envFlag("DFUSIM_RESET_LATE");
    c.startReenumeratesAsApp = envFlag("DFUSIM_START_AS_APP");
    if (const char* v = envText("DFUSIM_APP_PRODUCT")) {
        long long pid = 0;
        if (parseInt(v, pid) && pid >= 0 && pid <= 0xFFFF)
            c.appProductId = static_cast<uint16_t>(pid);
        else
            std::fprintf(stderr, "dfusim: DFUSIM_APP_PRODUCT must be a 16-bit number, not '%s'\n", v);
    }
    return c;
}

}  // namespace

Sim& sim() {
    // Never destroyed: a host may still call in while static objects are torn down.
    static Sim* instance = [] {
        Sim* s = new Sim;
        std::atexit(saveAllAtExit);
        return s;
    }();
    return *instance;
}

Sim::~Sim() = default;

void saveStateLocked(int index) {
    Sim& s = sim();
    if (index < 0 || static_cast<size_t>(index) >= s.slots.size()) return;
    Slot& slot = s.slots[static_cast<size_t>(index)];
    Device& d = *slot.device;
    if (!d.dirty || slot.stateDir.empty()) return;
    if (!makeDirs(slot.stateDir)) {
        std::fprintf(stderr, "dfusim: cannot create %s: %s\n", slot.stateDir.c_str(), std::strerror(errno));
        return;
    }
    bool ok = true;
    for (const MemoryFile& file : kFiles) {
        if (!fileWanted(d, file)) continue;
        std::string path = slot.stateDir + "/" + file.name;
        if (!writeAtomically(path, d.*file.memory)) {
            std::fprintf(stderr, "dfusim: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
            ok = false;
        }
    }
    if (ok) d.dirty = false;
}

std::string formatLogLine(const LogEntry& e) {
    char head[96];
    std::snprintf(head, sizeof head, "%u %02x %02x %04x %04x %u %d ", e.sequence, e.bmRequestType, e.bRequest, e.wValue,
                  e.wIndex, e.wLength, e.result);
    std::string line = head;
    if (e.data.empty()) line += "-";
    static const char digits[] = "0123456789abcdef";
    for (uint8_t b : e.data) {
        line += digits[b >> 4];
        line += digits[b & 0xF];
    }
    return line;
}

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
    for (size_t i = 0; i < s.slots.size(); ++i) saveStateLocked(static_cast<int>(i));
    // Handles from before are stale: their claims end with the bus they were on.
    for (Handle* h : s.handles) {
        releaseClaimLock(h->claimLock);
        h->claimLock = -1;
    }
    s.configured = true;
    s.config = config;
    s.generation++;
    s.slots.clear();
    s.listed.clear();
    s.nodes.clear();
    s.bus = std::make_unique<usb_bus>();
    std::snprintf(s.bus->dirname, sizeof s.bus->dirname, "001");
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

    const Chip* chip = findChip(config.target);
    if (chip == nullptr) {
        std::fprintf(stderr, "dfusim: unknown target '%s': the bus stays empty\n", config.target.c_str());
        return;
    }
    for (int i = 0; i < config.devices; ++i) {
        DeviceOptions options;
        options.startState = static_cast<size_t>(i) < config.deviceStartStates.size()
                                 ? config.deviceStartStates[static_cast<size_t>(i)]
                                 : config.startState;
        options.writeProtected = config.writeProtected;
        options.readProtected = config.readProtected;
        options.startReenumeratesAsApp = config.startReenumeratesAsApp;
        options.appProductId = config.appProductId;
        Slot slot;
        slot.device = std::make_unique<Device>(*chip, options);
        if (config.arriveAfterMs > 0) {
            slot.present = false;
            slot.arriving = true;
        }
        if (!config.stateDir.empty())
            slot.stateDir = i == 0 ? config.stateDir : config.stateDir + "/device" + std::to_string(i);
        loadState(slot);
        s.slots.push_back(std::move(slot));
        saveStateLocked(i);  // a fresh state directory gets its files at once
    }
}

void ensureConfiguredLocked() {
    Sim& s = sim();
    if (!s.configured) configureLocked(configFromEnvironment());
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
    detail::configureLocked(detail::configFromEnvironment());
}

const std::vector<LogEntry>& transferLog() {
    auto& s = sim();
    Lock lock(s.mutex);
    return s.log;
}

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

uint64_t virtualTimeMicros() {
    auto& s = sim();
    Lock lock(s.mutex);
    return s.clockMicros;
}

bool parseStartState(const std::string& name, StartState& state) {
    static const struct {
        const char* name;
        StartState state;
    } names[] = {
        {"dfuIDLE", StartState::DfuIdle},
        {"dfuIDLE-error", StartState::DfuIdleWithError},
        {"dfuIDLE-stuck", StartState::DfuIdleStuckError},
        {"appIDLE", StartState::AppIdle},
        {"appDETACH", StartState::AppDetach},
        {"appDETACH-always", StartState::AppDetachAlways},
        {"dfuERROR", StartState::DfuError},
        {"dfuDNLOAD-IDLE", StartState::DfuDnloadIdle},
    };
    for (const auto& n : names) {
        if (name == n.name) {
            state = n.state;
            return true;
        }
    }
    return false;
}

bool parseFaultScript(const std::string& script, std::vector<Fault>& faults, std::string* error) {
    std::vector<Fault> parsed;
    std::stringstream entries(script);
    std::string raw;
    auto bad = [&](const std::string& why) {
        if (error) *error = why;
        return false;
    };
    while (std::getline(entries, raw, ';')) {
        std::string entry = detail::trim(raw);
        if (entry.empty()) continue;
        size_t colon = entry.find(':');
        if (colon == std::string::npos) return bad("'" + entry + "': expected WHEN:WHAT");
        std::string when = detail::trim(entry.substr(0, colon));
        std::string what = detail::trim(entry.substr(colon + 1));
        std::string kind = what;
        std::string valueText;
        size_t eq = what.find('=');
        if (eq != std::string::npos) {
            kind = detail::trim(what.substr(0, eq));
            valueText = what.substr(eq + 1);
        }
        Fault f{};
        long long value = 0;
        bool hasValue = !valueText.empty() || eq != std::string::npos;
        if (hasValue && !detail::parseInt(valueText, value)) return bad("'" + entry + "': bad number");
        if (when == "open" && (kind == "denied" || kind == "hidden") && !hasValue) {
            f.kind = kind == "denied" ? FaultKind::DenyAccess : FaultKind::HideDevice;
            parsed.push_back(f);
            continue;
        }
        if (when == "open" || when == "claim") {
            if (kind != "refuse" || hasValue) return bad("'" + entry + "': expected " + when + ":refuse");
            f.kind = when == "open" ? FaultKind::RefuseOpen : FaultKind::RefuseClaim;
            parsed.push_back(f);
            continue;
        }
        long long n = 0;
        if (!detail::parseInt(when, n) || n < 1 || n > 0xFFFFFFFFLL) return bad("'" + entry + "': bad transfer number");
        f.transfer = static_cast<uint32_t>(n);
        if (kind == "stall" && !hasValue) {
            f.kind = FaultKind::Stall;
        } else if (kind == "error") {
            if (!hasValue || value >= 0 || value < -4095) return bad("'" + entry + "': error needs a negative errno");
            f.kind = FaultKind::Error;
        } else if (kind == "short") {
            if (hasValue && (value < 1 || value > 65535)) return bad("'" + entry + "': bad byte count");
            f.kind = FaultKind::ShortReply;
            if (!hasValue) value = 1;
        } else if (kind == "status") {
            if (hasValue && (value < 1 || value > 255)) return bad("'" + entry + "': status must be 1 to 255");
            f.kind = FaultKind::StatusNotOk;
            if (!hasValue) value = detail::errUNKNOWN;
        } else if (kind == "leave" && !hasValue) {
            f.kind = FaultKind::LeaveBus;
        } else if (kind == "corrupt" && !hasValue) {
            f.kind = FaultKind::CorruptFlash;
        } else {
            return bad("'" + entry + "': unknown fault '" + what + "'");
        }
        f.value = static_cast<int>(value);
        parsed.push_back(f);
    }
    faults.insert(faults.end(), parsed.begin(), parsed.end());
    return true;
}

}  // namespace dfusim
