#!/usr/bin/env bash
# Times the HEX reader loading a firmware-like file in-process against
# `objcopy -I ihex -O binary` converting the same file as a process, in one run, and prints
# the ratio. The reader as a process (hex_tool load) is timed beside objcopy too.
#   bench/compare-objcopy.sh [BUILD_DIR] [BYTES]     (defaults: build-hex, 409600)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-hex}
bytes=${2:-409600}

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFLASHKEEL_APP=OFF >/dev/null
fi
cmake --build "$build" --target hex_bench hex_tool -j 2 >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cells=$("$build/bench/hex_tool" gen "$bytes" "$work/firmware.hex")
size=$(stat -c %s "$work/firmware.hex")
echo "file: $size bytes of HEX text, $cells data bytes"

HEX_BENCH_FILE="$work/firmware.hex" HEX_BENCH_CELLS="$cells" "$build/bench/hex_bench" \
  --benchmark_filter='^HexLoad/file$' --benchmark_repetitions=10 --benchmark_report_aggregates_only=true \
  --benchmark_format=json >"$work/inproc.json" 2>/dev/null

hyperfine -N --warmup 10 --runs 100 --export-json "$work/proc.json" \
  "objcopy -I ihex -O binary $work/firmware.hex $work/firmware.bin" \
  "$build/bench/hex_tool load $work/firmware.hex $cells" >/dev/null 2>&1

inproc_us=$(jq '.benchmarks[] | select(.aggregate_name=="median") | .real_time' "$work/inproc.json")
inproc_cpu_us=$(jq '.benchmarks[] | select(.aggregate_name=="median") | .cpu_time' "$work/inproc.json")
objcopy_us=$(jq '.results[0].median * 1e6' "$work/proc.json")
tool_us=$(jq '.results[1].median * 1e6' "$work/proc.json")
# Mean user + system time: less sensitive than wall time to other load on the machine.
objcopy_cpu_us=$(jq '(.results[0].user + .results[0].system) * 1e6' "$work/proc.json")
tool_cpu_us=$(jq '(.results[1].user + .results[1].system) * 1e6' "$work/proc.json")

awk -v i="$inproc_us" -v c="$inproc_cpu_us" -v o="$objcopy_us" -v t="$tool_us" \
    -v oc="$objcopy_cpu_us" -v tc="$tool_cpu_us" 'BEGIN {
  printf "%-38s %12s %12s\n", "", "wall us", "cpu us"
  printf "%-38s %12.1f %12.1f\n", "in-process load (median)", i, c
  printf "%-38s %12.1f %12.1f\n", "objcopy -I ihex -O binary (process)", o, oc
  printf "%-38s %12.1f %12.1f\n", "hex_tool load (process)", t, tc
  printf "ratio objcopy / in-process load:  wall %.2f, cpu %.2f\n", o / i, oc / c
  printf "ratio objcopy / hex_tool process: wall %.2f, cpu %.2f\n", o / t, oc / tc
}'
