#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for SECONDS (default 60) on a copy of
# its seed corpus, on one core. Fails on any finding; the failing input is kept and named.
# Ends with "N passed, N failed", one count per target.
#   scripts/fuzz-smoke.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
seconds=${1:-60}
build="$root/build-fuzz"

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DFLASHKEEL_FUZZ=ON -DFLASHKEEL_APP=OFF >/dev/null
cmake --build "$build" --target hex_fuzz args_fuzz device_fuzz -j 2

passed=0
failed=0
for name in hex args device; do
  work=$(mktemp -d "${TMPDIR:-/tmp}/fuzz-$name.XXXXXX")
  mkdir -p "$work/corpus" "$work/findings"
  cp "$root/tests/fuzz/corpus/$name/"* "$work/corpus/"
  echo "== ${name}_fuzz for ${seconds}s"
  # close_fd_mask=2 silences the parsers' own messages; libFuzzer and the sanitizers keep
  # reporting on a duplicate of the error stream. (device_fuzz silences the engine itself.)
  if "$build/tests/fuzz/${name}_fuzz" "$work/corpus" \
       -dict="$root/tests/fuzz/$name.dict" -max_total_time="$seconds" -timeout=10 \
       -close_fd_mask=2 -print_final_stats=1 -artifact_prefix="$work/findings/" 2>"$work/log"; then
    grep -E '^(stat::number_of_executed_units|stat::new_units_added|Done)' "$work/log" || true
    rm -rf "$work"
    passed=$((passed + 1))
  else
    tail -n 60 "$work/log" >&2
    echo "${name}_fuzz: finding(s) kept in $work/findings:" >&2
    ls -l "$work/findings" >&2
    failed=$((failed + 1))
  fi
done
echo "fuzz-smoke: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
