// A soak of many pedals: several simulated pedals on one bus, each round an erase, flash and
// start of every pedal in parallel (one brakka process per pedal and step, addressed with
// --device), each process under a random fault script from a seeded generator. After every step
// and every round it checks:
//   - a process that reports success left its pedal byte-exact;
//   - no process runs longer than the bound;
//   - no pedal changed except by its own processes (bootloader areas, the other memories, and
//     every flash byte explained by the pedal's own old or new contents);
//   - nothing is left claimed: a probe process can open and claim every pedal afterwards.
//
//   pedal_soak [--rounds N] [--pedals N] [--seed S] [--bound SECONDS] [--work DIR] [--keep]
//              [--quiet] [--misdirect] [--stray-claim]
// --misdirect points pedal 0's processes of the first round at pedal 1, without faults and with
// pedal 1 left alone that round; --stray-claim holds pedal 0's claim from the soak itself: the
// soak must catch both.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "hex_writer.h"

extern char** environ;

namespace {

// The pedal's chip: an AT32UC3B0128, 128 KB of flash behind an 8 KB bootloader.
const char* const TARGET = "at32uc3b0128";
constexpr size_t FLASH_SIZE = 0x20000;
constexpr size_t APP_START = 0x2000;
const char* const OTHER_MEMORIES[] = { "eeprom.bin", "user.bin", "fuses.bin", "config.bin" };

struct Options {
    std::string brakka = BRAKKA_PATH;
    std::string simulator = DFUSIM_LIBRARY;
    std::string work;
    int rounds = 25;
    int pedals = 8;
    uint64_t seed = 1;
    double bound = 20.0;
    bool keep = false;
    bool quiet = false;
    bool misdirect = false;
    bool stray_claim = false;
};

Options options;
std::string state_dir;
std::mutex report_lock;
std::vector<std::string> violations;

void violation(const std::string& text)
{
    std::lock_guard<std::mutex> hold(report_lock);
    violations.push_back(text);
    std::fprintf(stderr, "VIOLATION: %s\n", text.c_str());
}

std::vector<uint8_t> slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string pedal_dir(const int pedal)
{
    return (0 == pedal) ? state_dir : state_dir + "/device" + std::to_string(pedal);
}

// BUS:DEVICE of each pedal, in bus order, as `brakka --list` names them.
std::vector<std::string> device_paths;

std::string device_path(const int pedal)
{
    return device_paths.at(static_cast<size_t>(pedal));
}

struct Memories {
    std::vector<uint8_t> flash;
    std::map<std::string, std::vector<uint8_t>> others;
};

Memories read_memories(const int pedal)
{
    Memories m;
    m.flash = slurp(pedal_dir(pedal) + "/flash.bin");
    for (const char* name : OTHER_MEMORIES)
        m.others[name] = slurp(pedal_dir(pedal) + "/" + name);
    return m;
}

// ---- firmware -------------------------------------------------------------------------------

// What the pedal's flash holds after a successful flash: the image's bytes, 0xFF elsewhere.
struct Firmware {
    std::string hex_path;
    std::vector<uint8_t> expected;  // the application area, [APP_START, FLASH_SIZE)
};

// Two runs of random bytes: one from the start of the application, one in the second 64 KB page.
Firmware make_firmware(const int round, const int pedal)
{
    std::mt19937_64 rng(options.seed * 1000003u + static_cast<uint64_t>(round) * 101u + pedal);
    Firmware fw;
    fw.expected.assign(FLASH_SIZE - APP_START, 0xFF);
    std::vector<uint8_t> image(FLASH_SIZE, 0);
    std::vector<bool> defined(FLASH_SIZE, false);
    const size_t runs[2][2] = {
        { APP_START, 3000 + rng() % 3000 },
        { 0x10000 + (rng() % 0x8000), 500 + rng() % 1500 },
    };
    for (const auto& run : runs) {
        for (size_t a = run[0]; a < run[0] + run[1]; a++) {
            image[a] = static_cast<uint8_t>(rng());
            defined[a] = true;
            fw.expected[a - APP_START] = image[a];
        }
    }

    hexwriter::Writer hex;
    for (size_t a = 0; a < FLASH_SIZE;) {
        if (!defined[a]) {
            a++;
            continue;
        }
        size_t n = 0;
        while (a + n < FLASH_SIZE && defined[a + n])
            n++;
        hex.data(static_cast<uint32_t>(a), &image[a], n);
        a += n;
    }
    hex.end();
    const std::string& text = hex.text();
    fw.hex_path = options.work + "/firmware-r" + std::to_string(round) + "-p" + std::to_string(pedal) + ".hex";
    std::ofstream(fw.hex_path) << text;
    return fw;
}

// ---- processes ------------------------------------------------------------------------------

struct Run {
    int code = -1;       // exit status, -1 when killed or signalled
    int signal = 0;
    bool over_bound = false;
    double seconds = 0;
};

std::vector<std::string> base_environment()
{
    std::vector<std::string> env;
    for (char** e = environ; nullptr != *e; e++) {
        const std::string entry = *e;
        if (0 == entry.rfind("LD_PRELOAD=", 0) || 0 == entry.rfind("DFUSIM_", 0))
            continue;
        env.push_back(entry);
    }
    env.push_back("LD_PRELOAD=" + options.simulator);
    env.push_back(std::string("DFUSIM_TARGET=") + TARGET);
    env.push_back("DFUSIM_STATE=" + state_dir);
    env.push_back("DFUSIM_DEVICES=" + std::to_string(options.pedals));
    return env;
}

// Runs one process in its own group; kills the group when it outlives the bound.
Run run_process(const std::vector<std::string>& args, std::vector<std::string> env, const std::string& log)
{
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& e : env)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    Run run;
    const auto began = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid < 0) {
        violation("fork failed: " + std::string(std::strerror(errno)));
        return run;
    }
    if (0 == pid) {
        setpgid(0, 0);
        const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int in = open("/dev/null", O_RDONLY);
        if (out < 0 || in < 0)
            _exit(126);
        dup2(in, 0);
        dup2(out, 1);
        dup2(out, 2);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    setpgid(pid, pid);
    int status = 0;
    for (;;) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        if (done == pid)
            break;
        if (run.seconds > options.bound && !run.over_bound) {
            run.over_bound = true;
            kill(-pid, SIGKILL);
        }
        usleep(2000);
    }
    if (WIFEXITED(status) && !run.over_bound)
        run.code = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        run.signal = WTERMSIG(status);
    return run;
}

// ---- faults ---------------------------------------------------------------------------------

const char* const FAULT_KINDS[] = { "stall", "error", "short", "status", "leave", "corrupt", "open", "denied", "claim" };
constexpr int FAULT_KIND_COUNT = sizeof FAULT_KINDS / sizeof FAULT_KINDS[0];

struct Script {
    std::string text;
    std::vector<int> kinds;
};

// Up to two entries; two processes in five run clean, so that whole updates get through too.
// Transfers are drawn from the step's clean length, so most entries hit something.
Script make_script(std::mt19937_64& rng, const int transfers)
{
    Script script;
    const int draw = static_cast<int>(rng() % 20);
    const int entries = (draw < 8) ? 0 : (draw < 17) ? 1 : 2;
    for (int e = 0; e < entries; e++) {
        const int kind = static_cast<int>(rng() % FAULT_KIND_COUNT);
        const int n = 1 + static_cast<int>(rng() % static_cast<uint64_t>(std::max(transfers, 1)));
        std::string entry = std::to_string(n) + ":";
        switch (kind) {
        case 0: entry += "stall"; break;
        case 1: {
            static const int errors[] = { -110, -19, -5, -71, -32 };
            entry += "error=" + std::to_string(errors[rng() % 5]);
            break;
        }
        case 2: entry += "short=" + std::to_string(rng() % 6); break;
        case 3: {
            static const int statuses[] = { 14, 3, 10, 8 };
            entry += "status=" + std::to_string(statuses[rng() % 4]);
            break;
        }
        case 4: entry += "leave"; break;
        case 5: entry += "corrupt"; break;
        case 6: entry = "open:refuse"; break;
        case 7: entry = "open:denied"; break;
        default: entry = "claim:refuse"; break;
        }
        script.text += (script.text.empty() ? "" : ";") + entry;
        script.kinds.push_back(kind);
    }
    return script;
}

// ---- figures --------------------------------------------------------------------------------

struct Figures {
    long processes = 0;
    long probes = 0;
    long faults[FAULT_KIND_COUNT] = {};
    // outcome counts per fault kind ("clean" for processes without faults)
    std::map<std::string, std::map<std::string, long>> outcomes;
    std::map<std::string, long> steps_ok;
    long exact_checks = 0;
    double longest = 0;
    std::string longest_what;
};

Figures figures;

std::string outcome_name(const Run& run)
{
    if (run.over_bound)
        return "over bound";
    if (0 != run.signal)
        return "signal " + std::to_string(run.signal);
    return (0 == run.code) ? "success" : "exit " + std::to_string(run.code);
}

void count(const std::string& step, const Script& script, const Run& run, const std::string& what)
{
    std::lock_guard<std::mutex> hold(report_lock);
    figures.processes++;
    const std::string outcome = outcome_name(run);
    if (script.kinds.empty())
        figures.outcomes["clean"][outcome]++;
    for (const int kind : script.kinds) {
        figures.faults[kind]++;
        figures.outcomes[FAULT_KINDS[kind]][outcome]++;
    }
    if (0 == run.code && !run.over_bound)
        figures.steps_ok[step]++;
    if (run.seconds > figures.longest) {
        figures.longest = run.seconds;
        figures.longest_what = what;
    }
}

// ---- the checks -----------------------------------------------------------------------------

std::vector<uint8_t> bootloaders[16];
// Whether a pedal's processes had a `corrupt` entry this round: the simulator then stores the
// first data byte of a programming message XOR 0x01, which the pedal may keep.
bool corrupted[16];

bool bootloader_intact(const int pedal, const std::vector<uint8_t>& flash)
{
    return flash.size() == FLASH_SIZE
           && std::equal(flash.begin(), flash.begin() + APP_START, bootloaders[pedal].begin());
}

// After a step that reported success: the pedal must be exactly as the step promised.
void check_success(const int pedal, const std::string& step, const Firmware& fw, const std::string& what)
{
    const std::vector<uint8_t> flash = slurp(pedal_dir(pedal) + "/flash.bin");
    {
        std::lock_guard<std::mutex> hold(report_lock);
        figures.exact_checks++;
    }
    if (!bootloader_intact(pedal, flash)) {
        violation(what + ": reported success, bootloader area changed or flash missing");
        return;
    }
    size_t wrong = 0;
    for (size_t a = APP_START; a < FLASH_SIZE; a++) {
        const uint8_t want = ("erase" == step) ? 0xFF : fw.expected[a - APP_START];
        wrong += (flash[a] != want) ? 1 : 0;
    }
    if (0 != wrong)
        violation(what + ": reported success, " + std::to_string(wrong) + " application bytes differ");
}

struct Step {
    const char* name;
    int transfers;  // a clean run's control transfers, for the fault generator
};

Step steps[3] = { { "erase", 0 }, { "flash", 0 }, { "start", 0 } };

std::vector<std::string> step_arguments(const int step, const int pedal, const Firmware& fw)
{
    std::vector<std::string> args = { options.brakka, TARGET, steps[step].name, "--device", device_path(pedal) };
    if (1 == step)
        args.push_back(fw.hex_path);
    return args;
}

// One pedal's round: erase, flash, start, stopping at the first failure as the updater does.
void pedal_round(const int round, const int pedal, const Firmware& fw, uint64_t seed)
{
    std::mt19937_64 rng(seed);
    // The self-check: pedal 0's processes, fault-free, go to pedal 1, which has none of its own.
    const bool misdirected = options.misdirect && 1 == round;
    if (misdirected && 1 == pedal)
        return;
    const int addressed = (misdirected && 0 == pedal) ? 1 : pedal;
    for (int step = 0; step < 3; step++) {
        Script script = make_script(rng, steps[step].transfers);
        if (misdirected && 0 == pedal)
            script = Script();
        std::vector<std::string> env = base_environment();
        if (!script.text.empty())
            env.push_back("DFUSIM_FAULTS=" + script.text);
        const std::string what = "round " + std::to_string(round) + " pedal " + std::to_string(pedal)
                                 + " " + steps[step].name + " [" + script.text + "]";
        const std::string log = options.work + "/logs/r" + std::to_string(round) + "-p"
                                + std::to_string(pedal) + "-" + steps[step].name + ".log";
        const Run run = run_process(step_arguments(step, addressed, fw), env, log);
        count(steps[step].name, script, run, what);
        for (const int kind : script.kinds)
            corrupted[pedal] = corrupted[pedal] || (5 == kind);
        if (run.over_bound)
            violation(what + ": still running after " + std::to_string(options.bound) + " s, killed");
        if (0 != run.signal && !run.over_bound)
            violation(what + ": ended by signal " + std::to_string(run.signal));
        if (0 != run.code)
            return;
        check_success(pedal, steps[step].name, fw, what);
    }
}

// Every pedal's memories against what only its own processes could have done this round.
void check_round(const int round, const std::vector<Memories>& before, const std::vector<Firmware>& fws)
{
    for (int p = 0; p < options.pedals; p++) {
        const Memories now = read_memories(p);
        const std::string who = "round " + std::to_string(round) + " pedal " + std::to_string(p);
        if (!bootloader_intact(p, now.flash)) {
            violation(who + ": bootloader area changed or flash missing");
            continue;
        }
        for (const auto& [name, bytes] : before[p].others) {
            if (now.others.at(name) != bytes)
                violation(who + ": " + name + " changed, and no process writes it");
        }
        size_t strange = 0;
        for (size_t a = APP_START; a < FLASH_SIZE; a++) {
            const uint8_t old = before[p].flash[a], fresh = fws[p].expected[a - APP_START], b = now.flash[a];
            const uint8_t flipped = static_cast<uint8_t>(fresh ^ 0x01);
            if (b != old && b != 0xFF && b != fresh && b != (old & fresh)
                && !(corrupted[p] && (b == flipped || b == (old & flipped))))
                strange++;
        }
        if (0 != strange)
            violation(who + ": " + std::to_string(strange)
                      + " flash bytes are neither its old nor its new contents");
    }
}

// Nothing left claimed: no one holds a pedal's claim lock, and every pedal answers a fresh
// process that opens and claims it.
void probe_claims(const int round)
{
    for (int p = 0; round > 0 && p < options.pedals; p++) {
        const int fd = open((pedal_dir(p) + "/claim.lock").c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;  // never claimed through a state directory
        if (0 != flock(fd, LOCK_EX | LOCK_NB))
            violation("round " + std::to_string(round) + " pedal " + std::to_string(p)
                      + ": its claim lock is still held after the round");
        else
            flock(fd, LOCK_UN);
        close(fd);
    }

    std::vector<std::thread> threads;
    for (int p = 0; p < options.pedals; p++) {
        threads.emplace_back([round, p] {
            const std::vector<std::string> args = { options.brakka, TARGET, "get", "bootloader-version",
                                                    "--device", device_path(p) };
            const std::string log = options.work + "/logs/r" + std::to_string(round) + "-p"
                                    + std::to_string(p) + "-probe.log";
            const Run run = run_process(args, base_environment(), log);
            std::lock_guard<std::mutex> hold(report_lock);
            figures.probes++;
            if (0 != run.code) {
                violations.push_back("round " + std::to_string(round) + " pedal " + std::to_string(p)
                                     + ": the claim probe got " + outcome_name(run));
                std::fprintf(stderr, "VIOLATION: %s\n", violations.back().c_str());
            }
        });
    }
    for (auto& t : threads)
        t.join();
}

bool list_devices()
{
    const std::string listing = options.work + "/list.out";
    const Run run = run_process({ options.brakka, "--list" }, base_environment(), listing);
    const std::vector<uint8_t> text = slurp(listing);
    std::istringstream lines(std::string(text.begin(), text.end()));
    std::string line;
    while (std::getline(lines, line)) {
        const std::string path = line.substr(0, line.find(' '));
        if (!path.empty() && std::string::npos != path.find(':'))
            device_paths.push_back(path);
    }
    if (0 != run.code || static_cast<int>(device_paths.size()) != options.pedals) {
        std::fprintf(stderr, "pedal_soak: brakka --list gave %s and %zu device(s), not %d; see %s\n",
                     outcome_name(run).c_str(), device_paths.size(), options.pedals, listing.c_str());
        return false;
    }
    return true;
}

// A clean erase, flash and start of pedal 0 with the transfer log on, in a scratch state.
void calibrate()
{
    const std::string saved = state_dir;
    state_dir = options.work + "/calibration";
    const Firmware fw = make_firmware(0, 0);
    for (int step = 0; step < 3; step++) {
        const std::string transfers = options.work + "/calibration-" + steps[step].name + ".log";
        std::vector<std::string> env = base_environment();
        env.push_back("DFUSIM_LOG=" + transfers);
        const Run run = run_process(step_arguments(step, 0, fw), env, transfers + ".out");
        const std::vector<uint8_t> text = slurp(transfers);
        steps[step].transfers = static_cast<int>(std::count(text.begin(), text.end(), '\n'));
        if (0 != run.code || 0 == steps[step].transfers) {
            std::fprintf(stderr, "pedal_soak: the clean %s did not work (%s, %d transfers); see %s.out\n",
                         steps[step].name, outcome_name(run).c_str(), steps[step].transfers,
                         transfers.c_str());
            std::exit(2);
        }
    }
    state_dir = saved;
}

bool parse(int argc, char** argv)
{
    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        const bool more = i + 1 < argc;
        if ("--rounds" == a && more) options.rounds = std::atoi(argv[++i]);
        else if ("--pedals" == a && more) options.pedals = std::atoi(argv[++i]);
        else if ("--seed" == a && more) options.seed = std::strtoull(argv[++i], nullptr, 0);
        else if ("--bound" == a && more) options.bound = std::atof(argv[++i]);
        else if ("--work" == a && more) options.work = argv[++i];
        else if ("--brakka" == a && more) options.brakka = argv[++i];
        else if ("--simulator" == a && more) options.simulator = argv[++i];
        else if ("--keep" == a) options.keep = true;
        else if ("--quiet" == a) options.quiet = true;
        else if ("--misdirect" == a) options.misdirect = true;
        else if ("--stray-claim" == a) options.stray_claim = true;
        else return false;
    }
    return options.rounds > 0 && options.pedals >= 2 && options.pedals <= 16 && options.bound > 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (!parse(argc, argv)) {
        std::fprintf(stderr, "usage: pedal_soak [--rounds N] [--pedals 2-16] [--seed S] [--bound SECONDS]\n"
                             "                  [--work DIR] [--keep] [--quiet] [--misdirect] [--stray-claim]\n");
        return 2;
    }
    if (options.work.empty()) {
        char pattern[] = "/tmp/pedal-soak.XXXXXX";
        if (nullptr == mkdtemp(pattern)) {
            std::perror("mkdtemp");
            return 2;
        }
        options.work = pattern;
    }
    mkdir(options.work.c_str(), 0700);
    mkdir((options.work + "/logs").c_str(), 0700);
    state_dir = options.work + "/bus";
    const auto began = std::chrono::steady_clock::now();

    if (!list_devices())
        return 2;
    calibrate();
    // The pedals come into being: a first look at each creates its memories.
    probe_claims(0);
    for (int p = 0; p < options.pedals; p++) {
        bootloaders[p] = slurp(pedal_dir(p) + "/flash.bin");
        if (bootloaders[p].size() != FLASH_SIZE) {
            std::fprintf(stderr, "pedal_soak: pedal %d has no flash of %zu bytes in %s\n", p, FLASH_SIZE,
                         pedal_dir(p).c_str());
            return 2;
        }
        bootloaders[p].resize(APP_START);
    }

    if (options.stray_claim) {
        // Held until the soak ends, as a process that never let go would hold it.
        const int fd = open((pedal_dir(0) + "/claim.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0 || 0 != flock(fd, LOCK_EX | LOCK_NB)) {
            std::fprintf(stderr, "pedal_soak: could not take pedal 0's claim lock\n");
            return 2;
        }
    }

    std::mt19937_64 seeds(options.seed);
    for (int round = 1; round <= options.rounds; round++) {
        std::vector<Memories> before;
        std::vector<Firmware> fws;
        for (int p = 0; p < options.pedals; p++) {
            before.push_back(read_memories(p));
            fws.push_back(make_firmware(round, p));
        }
        std::vector<std::thread> threads;
        std::fill(std::begin(corrupted), std::end(corrupted), false);
        for (int p = 0; p < options.pedals; p++)
            threads.emplace_back(pedal_round, round, p, fws[p], seeds());
        for (auto& t : threads)
            t.join();
        check_round(round, before, fws);
        probe_claims(round);
        if (!options.quiet) {
            std::lock_guard<std::mutex> hold(report_lock);
            std::printf("round %d: %zu violation(s) so far\n", round, violations.size());
            std::fflush(stdout);
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();

    std::printf("pedal soak: seed %llu, %d pedals, %d rounds, %ld processes and %ld claim probes in %.1f s\n",
                static_cast<unsigned long long>(options.seed), options.pedals, options.rounds,
                figures.processes, figures.probes, seconds);
    std::printf("clean transfers: erase %d, flash %d, start %d (calibration firmware)\n", steps[0].transfers,
                steps[1].transfers, steps[2].transfers);
    long injected = 0;
    std::printf("faults injected:");
    for (int k = 0; k < FAULT_KIND_COUNT; k++) {
        std::printf(" %s %ld", FAULT_KINDS[k], figures.faults[k]);
        injected += figures.faults[k];
    }
    std::printf(" (total %ld)\n", injected);
    std::printf("steps that succeeded: erase %ld, flash %ld, start %ld; byte-exact checks %ld\n",
                figures.steps_ok["erase"], figures.steps_ok["flash"], figures.steps_ok["start"],
                figures.exact_checks);
    for (const auto& [kind, outcomes] : figures.outcomes) {
        std::printf("  %-8s", kind.c_str());
        for (const auto& [outcome, n] : outcomes)
            std::printf(" %s %ld;", outcome.c_str(), n);
        std::printf("\n");
    }
    std::printf("longest run: %.3f s (%s), bound %.0f s\n", figures.longest, figures.longest_what.c_str(),
                options.bound);
    for (const auto& text : violations)
        std::printf("violation: %s\n", text.c_str());
    std::printf("pedal soak: %zu violation(s)\n", violations.size());
    // A self-check expects violations; its leftovers are of no use.
    const bool self_check = options.misdirect || options.stray_claim;
    if ((violations.empty() || self_check) && !options.keep) {
        const std::string command = "rm -rf '" + options.work + "'";
        if (0 != std::system(command.c_str()))
            std::fprintf(stderr, "pedal_soak: could not remove %s\n", options.work.c_str());
    } else {
        std::printf("work directory kept: %s\n", options.work.c_str());
    }
    return violations.empty() ? 0 : 1;
}
