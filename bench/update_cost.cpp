// What a whole update (erase, flash with read-back, start; the three engine calls the updater
// makes) costs against the in-process simulated pedal:
//  - the control transfers and the bytes they put on the bus (from the transfer log);
//  - the simulator's virtual time, i.e. what a full-speed pedal would take;
//  - the lower bound for moving the same transfers over a full-speed control pipe;
//  - the engine's own CPU and wall time for the three calls, measured with the log off.
//
//   update_cost [HEX_FILE] [REPETITIONS]      (an empty HEX_FILE: the firmware the updater carries)
//
// A benchmark, not a test: it fails only when the update itself fails.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "commands/commands.h"
#include "dfusim.h"

namespace {

const char* const target = "at32uc3b0128";

// The engine blanks the arguments it has used, so each call gets fresh writable copies.
int run_engine(std::initializer_list<std::string> arguments)
{
    std::vector<std::vector<char>> buffers;
    std::vector<char*> argv;
    for (const std::string& text : arguments) {
        buffers.emplace_back(text.begin(), text.end());
        buffers.back().push_back('\0');
    }
    for (auto& buffer : buffers) argv.push_back(buffer.data());
    argv.push_back(nullptr);
    return programmer_main(static_cast<int>(arguments.size()), argv.data());
}

int whole_update(const std::string& hex)
{
    int rc = run_engine({"Brakka", target, "erase"});
    if (rc == 0) rc = run_engine({"Brakka", target, "flash", "--suppress-bootloader-mem", hex});
    if (rc == 0) rc = run_engine({"Brakka", target, "start"});
    return rc;
}

void fresh_pedal(bool log)
{
    dfusim::Config config;
    config.target = target;
    config.log = log;
    dfusim::configure(config);
}

double seconds(clockid_t clock)
{
    timespec ts;
    clock_gettime(clock, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Bus model of one full-speed (12 Mbit/s) control transfer, in bit times, without bit
// stuffing, as the host controller could schedule it at best: back to back, never NAKed.
//   token packet:     SYNC 8 + PID 8 + ADDR/ENDP 11 + CRC5 5 + EOP 3         =  35
//   data packet:      SYNC 8 + PID 8 + 8 * payload + CRC16 16 + EOP 3        =  35 + 8n
//   handshake packet: SYNC 8 + PID 8 + EOP 3                                 =  19
//   two inter-packet gaps of 2 bit times inside a transaction, one between transactions
// Setup stage: one transaction with 8 bytes; data stage: one transaction per 64-byte packet
// (a short last packet; none for a zero-length stage); status stage: one zero-length
// transaction. A frame is 12000 bit times less the start-of-frame packet (35 + gap); the
// stages of different transfers may share a frame, and nothing is reserved for other traffic.
constexpr double bitsPerFrame = 12000.0 - 37.0;
constexpr double transactionOverhead = 35.0 + 35.0 + 19.0 + 3 * 2.0;

double transaction_bits(std::size_t payload)
{
    return transactionOverhead + 8.0 * static_cast<double>(payload);
}

double transfer_bits(std::size_t length)
{
    double bits = transaction_bits(8) + transaction_bits(0);
    for (std::size_t left = length; left > 0;) {
        const std::size_t packet = std::min<std::size_t>(left, 64);
        bits += transaction_bits(packet);
        left -= packet;
    }
    return bits;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string hex = argc > 1 && argv[1][0] != '\0' ? argv[1] : FLASHKEEL_FIRMWARE_HEX;
    const int repetitions = argc > 2 ? std::max(1, atoi(argv[2])) : 20;

    // 1. One update with the log on: what went over the bus.
    fresh_pedal(true);
    if (whole_update(hex) != 0) {
        fprintf(stderr, "update_cost: the update failed against the simulated pedal\n");
        return 1;
    }
    const uint64_t virtual_us = dfusim::virtualTimeMicros();
    std::size_t transfers = 0, setup_bytes = 0, data_bytes = 0, out_bytes = 0, in_bytes = 0;
    std::size_t sim_transactions = 0;
    double bound_bits = 0.0;
    for (const dfusim::LogEntry& entry : dfusim::transferLog()) {
        ++transfers;
        setup_bytes += 8;
        const std::size_t n = entry.result > 0 ? entry.data.size() : 0;
        data_bytes += n;
        ((entry.bmRequestType & 0x80) ? in_bytes : out_bytes) += n;
        sim_transactions += 2 + (n + 63) / 64;
        bound_bits += transfer_bits(n);
    }
    const double bound_ms = bound_bits / bitsPerFrame;
    const double per_frame = bitsPerFrame / transaction_bits(64);
    const double sim_transfer_ms = static_cast<double>(sim_transactions);  // one transaction per frame
    const double virtual_ms = static_cast<double>(virtual_us) / 1000.0;

    // 2. Repeated updates with the log off: the engine's own cost. The pedal is fresh each time
    // (outside the measurement), since the update ends by starting its firmware.
    std::vector<double> cpu_ms, wall_ms, virt_ms;
    for (int i = 0; i < repetitions; ++i) {
        fresh_pedal(false);
        const double cpu0 = seconds(CLOCK_PROCESS_CPUTIME_ID), wall0 = seconds(CLOCK_MONOTONIC);
        const int rc = whole_update(hex);
        const double cpu1 = seconds(CLOCK_PROCESS_CPUTIME_ID), wall1 = seconds(CLOCK_MONOTONIC);
        if (rc != 0) {
            fprintf(stderr, "update_cost: the update failed (repetition %d)\n", i + 1);
            return 1;
        }
        cpu_ms.push_back((cpu1 - cpu0) * 1e3);
        wall_ms.push_back((wall1 - wall0) * 1e3);
        virt_ms.push_back(static_cast<double>(dfusim::virtualTimeMicros()) / 1000.0);
    }
    const double cpu_med = median(cpu_ms);

    printf("firmware file                     %s\n", hex.c_str());
    printf("control transfers                 %zu\n", transfers);
    printf("bytes on the bus (payload)        %zu (setup %zu, data out %zu, data in %zu)\n",
           setup_bytes + data_bytes, setup_bytes, out_bytes, in_bytes);
    printf("simulator virtual time            %.1f ms (transfers %.0f ms at one transaction per frame, "
           "device work %.1f ms)\n",
           virtual_ms, sim_transfer_ms, virtual_ms - sim_transfer_ms);
    printf("virtual time, log off, all runs   %.1f .. %.1f ms\n",
           *std::min_element(virt_ms.begin(), virt_ms.end()), *std::max_element(virt_ms.begin(), virt_ms.end()));
    printf("full-speed lower bound            %.1f ms (%.1f 64-byte transactions per frame)\n", bound_ms, per_frame);
    printf("ratio virtual time / lower bound  %.1f (transfers only: %.1f)\n", virtual_ms / bound_ms,
           sim_transfer_ms / bound_ms);
    printf("engine CPU time, %d updates       median %.2f ms, min %.2f, max %.2f\n", repetitions, cpu_med,
           *std::min_element(cpu_ms.begin(), cpu_ms.end()), *std::max_element(cpu_ms.begin(), cpu_ms.end()));
    printf("engine wall time                  median %.2f ms, min %.2f, max %.2f\n", median(wall_ms),
           *std::min_element(wall_ms.begin(), wall_ms.end()), *std::max_element(wall_ms.begin(), wall_ms.end()));
    printf("engine CPU / virtual time         %.3f %% (target under 5 %%)\n", 100.0 * cpu_med / virtual_ms);
    return 0;
}
