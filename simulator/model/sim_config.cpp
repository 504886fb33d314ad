// The DFUSIM_* environment, the fault script and the start states.
#include "sim_config.h"

#include "sim_device.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <strings.h>

namespace dfusim {

namespace {

// Text made only of blanks gives an empty string. Past that test at least one other character
// exists, so the second search cannot fail and e is never below b.
std::string trim(const std::string& text) {
    size_t b = text.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return std::string();
    size_t e = text.find_last_not_of(" \t\r\n");
    return text.substr(b, e - b + 1);
}

// long long: a transfer number reaches 0xFFFFFFFF, beyond a Windows long.
bool parseInt(const std::string& text, long long& out) {
    // Base 0 lets the prefix choose the radix: "0x10" is 16 and "010" is 8. Only a number that
    // fills the whole trimmed text passes, so "12ms" fails at *end, and out keeps its old value on
    // every failure.
    std::string t = trim(text);
    if (t.empty()) return false;
    // strtoll reports overflow only through errno and does not clear it on success, so a stale
    // value would reject a good number.
    errno = 0;
    char* end = nullptr;
    long long v = std::strtoll(t.c_str(), &end, 0);
    if (errno != 0 || end == t.c_str() || *end != '\0') return false;
    out = v;
    return true;
}

// Unset and empty variables both come back as null, so callers need a single test. The text
// belongs to the environment and must not be freed.
const char* envText(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0' ? v : nullptr;
}

// Any non-empty text other than "0", "false" or "no" turns the flag on; the value is not trimmed
// before the comparison.
bool envFlag(const char* name) {
    const char* v = envText(name);
    return v != nullptr && std::strcmp(v, "0") != 0 && strcasecmp(v, "false") != 0 && strcasecmp(v, "no") != 0;
}

}  // namespace

// Each variable is handled on its own, so one bad value costs only its own setting and the rest
// still apply.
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
        // A single state goes to startState, which covers every device; left in the list it would
        // cover device 0 alone. With "appIDLE" and three devices, all three start in appIDLE.
        if (c.deviceStartStates.size() == 1) {
            c.startState = c.deviceStartStates[0];
            c.deviceStartStates.clear();
        }
    }
    if (const char* v = envText("DFUSIM_FAULTS")) {
        std::string error;
        // The parser adds nothing to c.faults when it fails, so one bad entry drops the whole
        // script.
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
    // The variable has the opposite sense to the field: unset means the device does return in
    // time.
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

// The match is exact, including case, and state is written only when a name matches.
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

// Entries collect in a local list and reach faults only after the whole script has parsed, so a
// failure leaves the caller's list untouched.
bool parseFaultScript(const std::string& script, std::vector<Fault>& faults, std::string* error) {
    std::vector<Fault> parsed;
    std::stringstream entries(script);
    std::string raw;
    // Always returns false, so a check can record the reason and leave the parser in one
    // statement; error may be null.
    auto bad = [&](const std::string& why) {
        if (error) *error = why;
        return false;
    };
    while (std::getline(entries, raw, ';')) {
        std::string entry = trim(raw);
        // Skipping blank entries allows a trailing or doubled semicolon.
        if (entry.empty()) continue;
        size_t colon = entry.find(':');
        if (colon == std::string::npos) return bad("'" + entry + "': expected WHEN:WHAT");
        std::string when = trim(entry.substr(0, colon));
        std::string what = trim(entry.substr(colon + 1));
        std::string kind = what;
        std::string valueText;
        size_t eq = what.find('=');
        if (eq != std::string::npos) {
            kind = trim(what.substr(0, eq));
            valueText = what.substr(eq + 1);
        }
        Fault f{};
        long long value = 0;
        // An equals sign with nothing after it still counts as a value, so "12:stall=" fails as a
        // bad number instead of passing as a plain stall.
        bool hasValue = !valueText.empty() || eq != std::string::npos;
        if (hasValue && !parseInt(valueText, value)) return bad("'" + entry + "': bad number");
        // Must come before the next test, which accepts only "refuse" for open. These faults keep
        // transfer at 0, outside the 1-based numbering.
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
        // The upper bound makes the cast to uint32_t lossless. Hexadecimal works here too:
        // "0x10:stall" hits transfer 16.
        if (!parseInt(when, n) || n < 1 || n > 0xFFFFFFFFLL) return bad("'" + entry + "': bad transfer number");
        f.transfer = static_cast<uint32_t>(n);
        if (kind == "stall" && !hasValue) {
            f.kind = FaultKind::Stall;
        } else if (kind == "error") {
            if (!hasValue || value >= 0 || value < -4095) return bad("'" + entry + "': error needs a negative errno");
            f.kind = FaultKind::Error;
        } else if (kind == "short") {
            if (hasValue && (value < 1 || value > 65535)) return bad("'" + entry + "': bad byte count");
            f.kind = FaultKind::ShortReply;
            // "55:short" therefore acts like "55:short=1", while "55:short=3" keeps its 3.
            if (!hasValue) value = 1;
        } else if (kind == "status") {
            // Zero is refused because it is the DFU status for OK, and 255 is the most the
            // one-byte bStatus can hold.
            if (hasValue && (value < 1 || value > 255)) return bad("'" + entry + "': status must be 1 to 255");
            f.kind = FaultKind::StatusNotOk;
            if (!hasValue) value = detail::errUNKNOWN;
        } else if (kind == "leave" && !hasValue) {
            f.kind = FaultKind::LeaveBus;
        } else if (kind == "corrupt" && !hasValue) {
            f.kind = FaultKind::CorruptFlash;
        } else {
            // Kinds that take no value also end here when given one, so "12:stall=3" is reported
            // as an unknown fault.
            return bad("'" + entry + "': unknown fault '" + what + "'");
        }
        // The cast cannot lose anything: error is limited to -4095 to -1, short to 65535 and
        // status to 255, and the kinds without a value leave it 0.
        f.value = static_cast<int>(value);
        parsed.push_back(f);
    }
    // Appends in script order after any faults already in the list; an empty script adds nothing
    // and still succeeds.
    faults.insert(faults.end(), parsed.begin(), parsed.end());
    return true;
}

}  // namespace dfusim
