// Throughput of the Intel HEX reader on firmware-like files, loaded as the flash command
// loads them (open, parse, build the image, free).
//   HEX_BENCH_FILE=path HEX_BENCH_CELLS=n also measures a given file (the comparison script).
#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "hex_gen.h"
#include "intel_hex.h"

namespace {

// The reader reports address records on stderr; keep that out of the timings and the output.
struct QuietStderr {
    // The dup2 onto descriptor 2 closes the original stderr; this duplicate is what the destructor
    // puts back.
    int saved = dup(2);
    QuietStderr()
    {
        // Text that stdio still holds must go out before descriptor 2 changes, or it would end up
        // in /dev/null.
        fflush(stderr);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        close(null);
    }
    ~QuietStderr()
    {
        // Flushed while 2 still leads to /dev/null, so that nothing left over from the reader
        // surfaces on the restored stderr.
        fflush(stderr);
        dup2(saved, 2);
        close(saved);
    }
};

// cells must be at least 1, since the last cell is read. file_bytes is the length of the HEX text,
// not of the image, so the reported rate is text parsed per second.
void load(benchmark::State& state, const std::string& path, int cells, size_t file_bytes)
{
    QuietStderr quiet;
    for (auto _ : state) {
        int usage = 0, status = 0;
        int16_t* image = intel_hex_to_buffer(path.c_str(), cells, &usage, &status);
        if (image == nullptr) {
            state.SkipWithError("the reader rejected the file");
            break;
        }
        // Counts the image as used, so that the compiler cannot drop the load.
        benchmark::DoNotOptimize(image[cells - 1]);
        free(image);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file_bytes));
}

void register_generated(const char* name, size_t text_bytes)
{
    const bench::GeneratedHex g = bench::make_firmware_hex(text_bytes);
    const std::string path = std::string(FLASHKEEL_BENCH_DATA_DIR) + "/" + name + ".hex";
    FILE* f = fopen(path.c_str(), "wb");
    // The result of fclose is checked too, since buffered bytes may fail to reach the disk only
    // then.
    if (f == nullptr || fwrite(g.text.data(), 1, g.text.size(), f) != g.text.size() || fclose(f) != 0) {
        perror(path.c_str());
        exit(1);
    }
    const size_t bytes = g.text.size();
    const int cells = g.data_bytes;
    // The lambda runs after this function has returned, so it captures path, cells and bytes by
    // copy.
    benchmark::RegisterBenchmark((std::string("HexLoad/") + name).c_str(),
                                 [=](benchmark::State& s) { load(s, path, cells, bytes); })
        ->Unit(benchmark::kMicrosecond);
}

}  // namespace

int main(int argc, char** argv)
{
    register_generated("firmware_400k", 400 * 1024);
    register_generated("firmware_4m", 4 * 1024 * 1024);
    if (const char* file = getenv("HEX_BENCH_FILE")) {
        const char* cells_text = getenv("HEX_BENCH_CELLS");
        // A missing or non-numeric cell count becomes 0, which the check below refuses.
        const int cells = cells_text ? atoi(cells_text) : 0;
        FILE* f = fopen(file, "rb");
        if (f == nullptr || cells <= 0) {
            fprintf(stderr, "HEX_BENCH_FILE needs a readable file and HEX_BENCH_CELLS > 0\n");
            return 1;
        }
        fseek(f, 0, SEEK_END);
        const size_t bytes = static_cast<size_t>(ftell(f));
        fclose(f);
        const std::string path = file;
        benchmark::RegisterBenchmark("HexLoad/file", [=](benchmark::State& s) { load(s, path, cells, bytes); })
            ->Unit(benchmark::kMicrosecond);
    }
    // Initialize takes the library's own flags out of argv; whatever is left counts as
    // unrecognized.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
