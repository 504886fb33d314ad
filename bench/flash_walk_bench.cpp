// The flash walk over a full 128 KiB image (bootloader area undefined, as the updater sends
// it) against the in-process simulated pedal with its transfer log off. Wall and CPU time are
// the host's cost; usb_ms is the time the same transfers take on a full-speed device, from
// the simulator's virtual clock.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include <usb.h>

#include "arguments.h"
#include "atmel/atmel.h"
#include "dfu/dfu.h"
#include "dfusim.h"

namespace {

const target_mapping* find_target(const char* name)
{
    for (const target_mapping* row = target_map; row->name != nullptr; ++row)
        if (strcmp(row->name, name) == 0) return row;
    return nullptr;
}

void FlashWalk(benchmark::State& state)
{
    const target_mapping* row = find_target("at32uc3b0128");
    dfusim::Config config;
    config.target = row->name;
    config.log = false;
    dfusim::configure(config);
    usb_init();

    dfu_device device;
    memset(&device, 0, sizeof device);
    if (dfu_device_init(row->vendor_id, row->chip_id, &device, row->abort_first, row->require_dfu_class) ==
        nullptr) {
        state.SkipWithError("no simulated device");
        return;
    }
    device.type = row->device_type;

    const uint32_t size = static_cast<uint32_t>(row->memory_size);
    const uint32_t boot = static_cast<uint32_t>(row->bootloader_size);
    std::vector<int16_t> image(size, -1);
    uint32_t x = 0x9E3779B9u;
    for (uint32_t i = boot; i < size; ++i) {
        x = x * 1664525u + 1013904223u;
        image[i] = static_cast<int16_t>(x >> 24);
    }
    std::vector<int16_t> cells;

    const uint64_t usb_start = dfusim::virtualTimeMicros();
    int sent = 0;
    for (auto _ : state) {
        cells = image;  // the walk may fill holes in its buffer
        sent = atmel_flash(&device, cells.data(), 0, size, static_cast<uint32_t>(row->flash_page), 0);
        if (sent < 0) {
            state.SkipWithError("atmel_flash failed");
            break;
        }
    }
    // A figure for a walk that did not program the image would be worthless.
    const std::vector<uint8_t>& flash = dfusim::flash();
    for (uint32_t i = boot; i < size && state.error_occurred() == false; ++i)
        if (flash[i] != static_cast<uint8_t>(image[i])) state.SkipWithError("flash differs from the image");

    const double usb_us = static_cast<double>(dfusim::virtualTimeMicros() - usb_start);
    state.counters["usb_ms"] = benchmark::Counter(usb_us / 1000.0 / static_cast<double>(state.iterations()));
    state.counters["bytes_sent"] = sent;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * sent);

    usb_release_interface(device.handle, device.interface);
    usb_close(device.handle);
}

}  // namespace

BENCHMARK(FlashWalk)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
