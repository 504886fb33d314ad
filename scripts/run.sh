#!/usr/bin/env bash
# Builds brakka and runs it against the pedal: the real one when a bootloader is attached,
# the simulated one otherwise.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

./scripts/setup.sh
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build" -j "$(nproc)" --target brakka dfusim_shared

preload=()
if ! lsusb -d 03eb:2ff6 >/dev/null 2>&1; then
  echo "No pedal in bootloader mode found: using the simulated pedal."
  preload=(env LD_PRELOAD="$root/build/simulator/libdfusim.so")
fi
"${preload[@]}" "$root/build/dfu_windows/brakka" at32uc3b0128 version
"${preload[@]}" "$root/build/dfu_windows/brakka" at32uc3b0128 get bootloader-version
