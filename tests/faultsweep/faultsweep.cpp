// Fault sweep: the updater's whole update (erase, flash, start) against the simulated pedal,
// once per control transfer of a clean update and per fault kind, that fault injected at that
// transfer. Each run happens in a child process, so that a crash, a hang or a sanitizer report
// ends that run only and is counted against it.
//
//   faultsweep [--full | --every N] [--hex FILE] [--csv FILE] [--log FILE] [--timeout SECONDS] [--quiet]
//
// --csv writes one line per run (fault, step hit, result, exit codes, flash state); --log writes
// the clean update's transfer log, whose first column is the transfer number the runs hit.
//
// Without --full it runs a sample: every Nth transfer (default 37, odd so that it
// meets both halves of the request-and-status pairs) and the transfers around the
// boundaries between the steps. Exit code 0 when every run held its invariants.
// --careless-driver goes on to start after a failed flash: the sweep must then report broken runs.
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "dfusim.h"
#include "expected_flash.h"
#include "sim_pedal.h"
#include "update_driver.h"

#ifndef FAULTSWEEP_FIRMWARE_HEX
#define FAULTSWEEP_FIRMWARE_HEX ""
#endif

namespace {

using namespace faultsweep;

const char* const kTarget = "at32uc3b0128";
// The pedal's chip: 128 KB of flash at bus address 0x80000000, the bootloader in the first 8 KB.
const FlashLayout kLayout = { 0x80000000u, 131072u, 8192u };

struct KindSpec {
    const char* name;
    dfusim::FaultKind kind;
    int value;
};

const KindSpec kKinds[] = {
    { "stall", dfusim::FaultKind::Stall, 0 },
    { "gone", dfusim::FaultKind::Error, -19 },
    { "timeout", dfusim::FaultKind::Error, -110 },
    { "short", dfusim::FaultKind::ShortReply, 0 },
    { "status", dfusim::FaultKind::StatusNotOk, 0 },
    { "leave", dfusim::FaultKind::LeaveBus, 0 },
    { "corrupt", dfusim::FaultKind::CorruptFlash, 0 },
};
constexpr int kKindCount = static_cast<int>(sizeof(kKinds) / sizeof(kKinds[0]));

enum FlashState : int { FlashFirmware, FlashBlank, FlashOld, FlashOther };
const char* const kFlashStateNames[] = { "firmware", "blank", "old", "other" };

// What a child reports about its run.
struct RunRecord {
    int calls;
    int exitCodes[kSteps];
    int result;
    int flashState;
    uint32_t mismatches;      // application-area bytes that differ from the firmware
    int32_t firstMismatch;    // flash offset of the first of them, -1 when none
    int bootloaderIntact;
    uint64_t virtualMicros;
    // Filled by the clean runs only (the log is off otherwise).
    uint32_t transfers;
    uint32_t stepEnd[kSteps];  // last transfer of each step, 0 for a step not made
    uint64_t logHash;
};

struct Reference {
    RunRecord record;
    std::vector<uint32_t> programmingMessages;  // transfers that carry flash data
};

struct Options {
    bool full = false;
    uint32_t every = 37;
    std::string hex = FAULTSWEEP_FIRMWARE_HEX;
    std::string csv;
    std::string log;  // the clean update's transfer log goes here
    int timeoutSeconds = 60;
    bool quiet = false;
    bool careless = false;  // drive the update carelessly, to see the sweep catch it
};

// Shared by every child: the firmware file and what the flash must hold afterwards.
struct Setup {
    std::string workDir;
    std::string hexFile;
    std::string stderrFile;
    std::string cleanLog;
    bool careless = false;
    std::vector<uint8_t> expected;  // application area
    std::vector<uint8_t> oldArea;   // what the application area holds before the update
};

uint8_t oldByte(uint32_t i) { return static_cast<uint8_t>((i * 131u + 7u) ^ (i >> 9)); }

uint64_t fnv1a(const std::string& text)
{
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : text) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

bool writeAll(int fd, const void* data, size_t size)
{
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool isProgrammingMessage(const dfusim::LogEntry& e)
{
    // DNLOAD out, program command, at least header, one byte and the suffix.
    return e.bmRequestType == 0x21 && e.bRequest == 1 && e.data.size() >= 64 + 1 + 16 && e.data[0] == 0x01
        && e.data[e.data.size() - 11] == 'D';
}

// The child: one update, fault or not, then the record down the pipe.
[[noreturn]] void child(const Setup& setup, const dfusim::Fault* fault, bool clean, int out)
{
    const int err = ::open(setup.stderrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (err >= 0) {
        ::dup2(err, 1);
        ::dup2(err, 2);
        ::close(err);
    }

    dfusim::Config config = simpedal::configFor(kTarget);
    config.log = clean;
    if (clean) config.logFile = setup.cleanLog;
    if (fault != nullptr) config.faults.push_back(*fault);
    dfusim::configure(config);

    std::vector<uint8_t>& flash = dfusim::flash(0);
    if (flash.size() != kLayout.size) {
        std::fprintf(stderr, "faultsweep: flash of %zu bytes, expected %u\n", flash.size(), kLayout.size);
        std::_Exit(3);
    }
    std::copy(setup.oldArea.begin(), setup.oldArea.end(), flash.begin() + kLayout.appLow);
    const std::vector<uint8_t> bootloader(flash.begin(), flash.begin() + kLayout.appLow);

    RunRecord record {};
    const UpdateOutcome outcome = runUpdate(kTarget, setup.hexFile, [&](int step) {
        if (clean && !dfusim::transferLog().empty()) {
            record.stepEnd[step - 1] = dfusim::transferLog().back().sequence;
        }
    }, setup.careless);
    record.calls = outcome.calls;
    std::copy(outcome.exitCodes, outcome.exitCodes + kSteps, record.exitCodes);
    record.result = outcome.result;
    record.virtualMicros = dfusim::virtualTimeMicros();

    const std::vector<uint8_t>& now = dfusim::flash(0);
    record.bootloaderIntact = std::equal(bootloader.begin(), bootloader.end(), now.begin()) ? 1 : 0;
    record.firstMismatch = -1;
    bool blank = true;
    bool old = true;
    for (uint32_t i = 0; i < setup.expected.size(); ++i) {
        const uint8_t b = now[kLayout.appLow + i];
        if (b != setup.expected[i]) {
            if (record.mismatches++ == 0) record.firstMismatch = static_cast<int32_t>(kLayout.appLow + i);
        }
        blank = blank && b == 0xFF;
        old = old && b == setup.oldArea[i];
    }
    record.flashState = (record.mismatches == 0 && record.bootloaderIntact) ? FlashFirmware
                      : blank ? FlashBlank : old ? FlashOld : FlashOther;

    std::vector<uint32_t> messages;
    if (clean) {
        const auto& log = dfusim::transferLog();
        record.transfers = log.empty() ? 0 : log.back().sequence;
        record.logHash = fnv1a(dfusim::logText());
        for (const dfusim::LogEntry& e : log) {
            if (isProgrammingMessage(e)) messages.push_back(e.sequence);
        }
    }
    const uint32_t count = static_cast<uint32_t>(messages.size());
    const bool sent = writeAll(out, &record, sizeof record) && writeAll(out, &count, sizeof count)
                   && writeAll(out, messages.data(), messages.size() * sizeof(uint32_t));
    ::close(out);
    // A normal exit, so that the leak checker of a sanitizer build has its say.
    std::exit(sent ? 0 : 4);
}

struct ChildResult {
    bool ok = false;
    std::string problem;  // why the run did not end cleanly
    Reference reference;
    double seconds = 0;
};

bool readAll(int fd, void* data, size_t size, int timeoutMs, const std::chrono::steady_clock::time_point start)
{
    char* p = static_cast<char*>(data);
    while (size > 0) {
        const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        if (spent >= timeoutMs) return false;
        pollfd pfd { fd, POLLIN, 0 };
        const int ready = ::poll(&pfd, 1, static_cast<int>(timeoutMs - spent));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        const ssize_t n = ::read(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

std::string tailOf(const std::string& path, size_t lines)
{
    std::ifstream in(path);
    std::vector<std::string> all;
    std::string line;
    while (std::getline(in, line)) all.push_back(line);
    std::string text;
    for (size_t i = all.size() > lines ? all.size() - lines : 0; i < all.size(); ++i) text += "    | " + all[i] + "\n";
    return text;
}

ChildResult runChild(const Setup& setup, const dfusim::Fault* fault, bool clean, int timeoutSeconds)
{
    ChildResult result;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        result.problem = "pipe failed";
        return result;
    }
    std::fflush(nullptr);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        result.problem = "fork failed";
        return result;
    }
    if (pid == 0) {
        ::close(fds[0]);
        child(setup, fault, clean, fds[1]);
    }
    ::close(fds[1]);

    const int timeoutMs = timeoutSeconds * 1000;
    RunRecord record {};
    uint32_t count = 0;
    bool got = readAll(fds[0], &record, sizeof record, timeoutMs, start)
            && readAll(fds[0], &count, sizeof count, timeoutMs, start) && count < 100000;
    std::vector<uint32_t> messages(got ? count : 0);
    got = got && readAll(fds[0], messages.data(), messages.size() * sizeof(uint32_t), timeoutMs, start);

    // The child must also exit by itself in time: the leak check runs at its exit.
    int status = 0;
    bool exited = false;
    while (!exited) {
        const pid_t w = ::waitpid(pid, &status, WNOHANG);
        if (w == pid) {
            exited = true;
            break;
        }
        if (std::chrono::steady_clock::now() - start > std::chrono::seconds(timeoutSeconds)) break;
        ::usleep(1000);
    }
    if (!exited) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        result.problem = "did not end within " + std::to_string(timeoutSeconds) + " s";
    } else if (WIFSIGNALED(status)) {
        result.problem = std::string("killed by signal ") + strsignal(WTERMSIG(status));
    } else if (WEXITSTATUS(status) != 0) {
        result.problem = "exited with " + std::to_string(WEXITSTATUS(status)) + " (sanitizer report or harness failure)";
    } else if (!got) {
        result.problem = "no complete record";
    }
    ::close(fds[0]);
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    result.ok = result.problem.empty();
    result.reference.record = record;
    result.reference.programmingMessages = std::move(messages);
    if (!result.ok) result.problem += "\n" + tailOf(setup.stderrFile, 25);
    return result;
}

int stepOf(const RunRecord& clean, uint32_t transfer)
{
    for (int s = 0; s < kSteps; ++s) {
        if (transfer <= clean.stepEnd[s]) return s + 1;
    }
    return 0;
}

// The invariants; an empty result means the run held.
std::vector<std::string> check(const Reference& clean, const KindSpec& kind, uint32_t transfer, const RunRecord& r)
{
    std::vector<std::string> broken;
    const int step = stepOf(clean.record, transfer);

    // Only the full update leaves the firmware in flash, and only it may say so.
    if (r.result == 0 && r.flashState != FlashFirmware) {
        broken.push_back("reported success but the flash is " + std::string(kFlashStateNames[r.flashState]) + " ("
                         + std::to_string(r.mismatches) + " bytes differ, first at offset "
                         + std::to_string(r.firstMismatch) + (r.bootloaderIntact ? "" : ", bootloader changed") + ")");
    }
    if (!r.bootloaderIntact) broken.push_back("the bootloader area changed");
    // Everything before the faulted transfer is the clean run, so no earlier step can fail.
    if (r.result != 0 && r.result < step) {
        broken.push_back("step " + std::to_string(r.result) + " failed, before the fault in step " + std::to_string(step));
    }
    switch (kind.kind) {
    case dfusim::FaultKind::LeaveBus:
        // The device is gone for the rest of the update: the step it left in cannot finish.
        if (r.result != step) {
            broken.push_back("device left in step " + std::to_string(step) + ", result " + std::to_string(r.result));
        }
        break;
    case dfusim::FaultKind::CorruptFlash: {
        const bool hitsData = std::binary_search(clean.programmingMessages.begin(), clean.programmingMessages.end(), transfer);
        // A flipped byte must be caught by the read-back; any other transfer is unaffected.
        if (hitsData && r.result != 2) {
            broken.push_back("corrupted programming message, result " + std::to_string(r.result) + " instead of 2");
        }
        if (!hitsData && r.result != 0) {
            broken.push_back("no data was corrupted, yet step " + std::to_string(r.result) + " failed");
        }
        break;
    }
    default:
        // One transfer fails or misreports, the device stays: the step it hit either fails or
        // absorbs it completely, and the steps after it then run as in a clean update.
        if (r.result != 0 && r.result != step) {
            broken.push_back("fault in step " + std::to_string(step) + ", but step " + std::to_string(r.result) + " failed");
        }
        break;
    }
    return broken;
}

void usage()
{
    std::fprintf(stderr, "usage: faultsweep [--full | --every N] [--hex FILE] [--csv FILE] [--log FILE] [--timeout SECONDS] [--quiet]\n");
}

bool parseOptions(int argc, char** argv, Options& o)
{
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto next = [&](std::string& v) {
            if (i + 1 >= argc) return false;
            v = argv[++i];
            return true;
        };
        std::string v;
        if (a == "--full") {
            o.full = true;
        } else if (a == "--quiet") {
            o.quiet = true;
        } else if (a == "--careless-driver") {
            o.careless = true;
        } else if (a == "--every" && next(v)) {
            o.every = static_cast<uint32_t>(std::strtoul(v.c_str(), nullptr, 10));
            if (o.every == 0) return false;
        } else if (a == "--hex" && next(v)) {
            o.hex = v;
        } else if (a == "--log" && next(v)) {
            o.log = v;
        } else if (a == "--csv" && next(v)) {
            o.csv = v;
        } else if (a == "--timeout" && next(v)) {
            o.timeoutSeconds = std::atoi(v.c_str());
            if (o.timeoutSeconds <= 0) return false;
        } else {
            return false;
        }
    }
    return !o.hex.empty();
}

bool copyFile(const std::string& from, const std::string& to)
{
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    if (!in || !out) return false;
    out << in.rdbuf();
    return static_cast<bool>(out);
}

std::string codesText(const RunRecord& r)
{
    std::string text;
    for (int i = 0; i < r.calls; ++i) text += (i ? "/" : "") + std::to_string(r.exitCodes[i]);
    return text.empty() ? "-" : text;
}

}  // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!parseOptions(argc, argv, options)) {
        usage();
        return 2;
    }

    Setup setup;
    const char* tmp = std::getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/faultsweep-XXXXXX";
    std::vector<char> name(templ.begin(), templ.end());
    name.push_back('\0');
    if (::mkdtemp(name.data()) == nullptr) {
        std::perror("faultsweep: mkdtemp");
        return 2;
    }
    setup.workDir = name.data();
    setup.hexFile = setup.workDir + "/KestrinFirmware.hex";
    setup.stderrFile = setup.workDir + "/run.stderr";
    if (!copyFile(options.hex, setup.hexFile)) {
        std::fprintf(stderr, "faultsweep: cannot copy %s\n", options.hex.c_str());
        return 2;
    }
    uint32_t defined = 0;
    std::string error;
    if (!expectedApplicationArea(setup.hexFile, kLayout, setup.expected, defined, error)) {
        std::fprintf(stderr, "faultsweep: %s\n", error.c_str());
        return 2;
    }
    setup.oldArea.resize(setup.expected.size());
    for (uint32_t i = 0; i < setup.oldArea.size(); ++i) setup.oldArea[i] = oldByte(i);

    // The clean update, twice: it must succeed, and the same transfers must come out both times,
    // or transfer numbers would not name the same moment from one run to the next.
    setup.careless = options.careless;
    setup.cleanLog = options.log;
    if (!options.log.empty()) ::unlink(options.log.c_str());
    const ChildResult first = runChild(setup, nullptr, true, options.timeoutSeconds);
    setup.cleanLog.clear();
    const ChildResult second = runChild(setup, nullptr, true, options.timeoutSeconds);
    if (!first.ok || !second.ok) {
        std::fprintf(stderr, "faultsweep: the clean update did not run: %s\n", (first.ok ? second : first).problem.c_str());
        return 1;
    }
    const Reference& clean = first.reference;
    const RunRecord& c = clean.record;
    if (c.result != 0 || c.flashState != FlashFirmware || c.transfers == 0) {
        std::fprintf(stderr, "faultsweep: the clean update failed: result %d, exit codes %s, flash %s\n", c.result,
                     codesText(c).c_str(), kFlashStateNames[c.flashState]);
        return 1;
    }
    if (c.logHash != second.reference.record.logHash || c.transfers != second.reference.record.transfers) {
        std::fprintf(stderr, "faultsweep: two clean updates sent different transfers\n");
        return 1;
    }
    std::printf("clean update: %u transfers (erase 1-%u, flash %u-%u, start %u-%u), %zu programming messages, "
                "%u firmware bytes in the application area, %.1f s virtual, %.3f s real\n",
                c.transfers, c.stepEnd[0], c.stepEnd[0] + 1, c.stepEnd[1], c.stepEnd[1] + 1, c.stepEnd[2],
                clean.programmingMessages.size(), defined, static_cast<double>(c.virtualMicros) / 1e6, first.seconds);

    // Which transfers to hit.
    std::set<uint32_t> transfers;
    if (options.full) {
        for (uint32_t t = 1; t <= c.transfers; ++t) transfers.insert(t);
    } else {
        for (uint32_t t = 1; t <= c.transfers; t += options.every) transfers.insert(t);
        std::vector<uint32_t> marks = { 1, c.transfers };
        for (int s = 0; s < kSteps; ++s) marks.push_back(c.stepEnd[s]);
        if (!clean.programmingMessages.empty()) {
            marks.push_back(clean.programmingMessages.front());
            marks.push_back(clean.programmingMessages.back());
        }
        for (uint32_t m : marks) {
            for (int d = -1; d <= 1; ++d) {
                const int64_t t = static_cast<int64_t>(m) + d;
                if (t >= 1 && t <= c.transfers) transfers.insert(static_cast<uint32_t>(t));
            }
        }
    }

    std::FILE* csv = nullptr;
    if (!options.csv.empty()) {
        csv = std::fopen(options.csv.c_str(), "w");
        if (csv == nullptr) {
            std::perror("faultsweep: csv");
            return 2;
        }
        std::fprintf(csv, "kind,transfer,step,result,exit_codes,flash,mismatches,virtual_ms,real_s,verdict\n");
    }

    int runs = 0;
    int held = 0;
    std::vector<std::string> brokenRuns;
    int outcomes[kKindCount][kSteps + 1] = {};
    double slowest = 0;
    const auto started = std::chrono::steady_clock::now();

    for (int k = 0; k < kKindCount; ++k) {
        const KindSpec& kind = kKinds[k];
        for (uint32_t t : transfers) {
            const dfusim::Fault fault { t, kind.kind, kind.value };
            const ChildResult run = runChild(setup, &fault, false, options.timeoutSeconds);
            ++runs;
            slowest = std::max(slowest, run.seconds);
            std::vector<std::string> broken;
            if (!run.ok) {
                broken.push_back(run.problem);
            } else {
                broken = check(clean, kind, t, run.reference.record);
                outcomes[k][run.reference.record.result] += 1;
            }
            const RunRecord& r = run.reference.record;
            const std::string label = std::string(kind.name) + "@" + std::to_string(t);
            if (broken.empty()) {
                ++held;
            } else {
                brokenRuns.push_back(label);
                std::printf("BROKEN %s (step %d): result %d, exit codes %s, flash %s\n", label.c_str(), stepOf(c, t),
                            r.result, codesText(r).c_str(), kFlashStateNames[r.flashState]);
                for (const std::string& b : broken) std::printf("  %s\n", b.c_str());
            }
            if (csv != nullptr) {
                std::fprintf(csv, "%s,%u,%d,%d,%s,%s,%u,%.1f,%.3f,%s\n", kind.name, t, stepOf(c, t),
                             run.ok ? r.result : -1, run.ok ? codesText(r).c_str() : "-",
                             run.ok ? kFlashStateNames[r.flashState] : "-", r.mismatches,
                             static_cast<double>(r.virtualMicros) / 1000.0, run.seconds, broken.empty() ? "held" : "broken");
            }
        }
        if (!options.quiet) {
            std::printf("%-8s runs %zu: success %d, erase failed %d, flash failed %d, start failed %d\n", kind.name,
                        transfers.size(), outcomes[k][0], outcomes[k][1], outcomes[k][2], outcomes[k][3]);
        }
        std::fflush(stdout);
    }
    if (csv != nullptr) std::fclose(csv);
    ::unlink(setup.stderrFile.c_str());
    ::unlink(setup.hexFile.c_str());
    ::rmdir(setup.workDir.c_str());

    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::string list;
    for (const std::string& b : brokenRuns) list += (list.empty() ? "" : " ") + b;
    std::printf("faultsweep %s: runs %d, held %d, broken %d%s%s (%.0f s, slowest run %.2f s)\n",
                options.full ? "full" : "sampled", runs, held, static_cast<int>(brokenRuns.size()),
                brokenRuns.empty() ? "" : ": ", list.c_str(), seconds, slowest);
    return brokenRuns.empty() ? 0 : 1;
}
