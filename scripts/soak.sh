#!/usr/bin/env bash
# The full soak of many pedals: eight simulated pedals on one bus, 25 rounds of erase, flash and
# start of every pedal in parallel under random fault scripts (tests/soak/pedal_soak.cpp).
#   scripts/soak.sh [SEED] [ROUNDS]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
seed=${1:-2026}
rounds=${2:-25}
build="$root/build-soak"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFLASHKEEL_APP=OFF >/dev/null
cmake --build "$build" --target pedal_soak -j 2
"$build/tests/soak/pedal_soak" --rounds "$rounds" --pedals 8 --seed "$seed" --bound 20
