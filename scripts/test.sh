#!/usr/bin/env bash
# The whole check, as CI runs it: set up, build everything, run every test and check the Debian
# package; then build and test everything again under AddressSanitizer and
# UndefinedBehaviorSanitizer; then a short run of each fuzzer; then the Windows build and its
# tests under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

./scripts/setup.sh

jobs=$(nproc)
passed=0
failed=0

run_ctest() {  # build-dir label [parallel jobs]
  local dir=$1 label=$2 ctest_jobs=${3:-$jobs} log
  log=$(mktemp)
  set +e
  (cd "$dir" && ctest --output-on-failure --timeout 600 -j "$ctest_jobs") 2>&1 | tee "$log"
  local rc=${PIPESTATUS[0]}
  set -e
  local line total fails
  line=$(grep -E '[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1 || true)
  if [ -z "$line" ]; then
    echo "$label: ctest printed no summary" >&2
    failed=$((failed + 1))
  else
    fails=$(echo "$line" | sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/')
    total=$(echo "$line" | sed -E 's/.* failed out of ([0-9]+).*/\1/')
    passed=$((passed + total - fails))
    failed=$((failed + fails))
  fi
  rm -f "$log"
  return $rc
}

status=0

echo "== build (plain)"
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build" -j "$jobs"
echo "== tests (plain)"
run_ctest "$root/build" plain || status=1

echo "== Debian package"
if ./scripts/package-check.sh "$root/build"; then
  passed=$((passed + 1))
else
  failed=$((failed + 1))
  status=1
fi

# Everything again, JUCE and the application included, under the sanitizers.
echo "== build (address and undefined-behaviour sanitizers)"
cmake -S "$root" -B "$root/build-asan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DFLASHKEEL_APP_SANITIZE=ON >/dev/null
cmake --build "$root/build-asan" -j "$jobs"
echo "== tests (sanitizers)"
run_ctest "$root/build-asan" sanitizers || status=1

echo "== fuzz smoke runs (libFuzzer, ${FUZZ_SECONDS:-60} s per target)"
if ./scripts/fuzz-smoke.sh "${FUZZ_SECONDS:-60}"; then
  passed=$((passed + 3))
else
  failed=$((failed + 1))
  status=1
fi

# The Windows build (MinGW-w64) and its tests under Wine, in a fresh Wine prefix.
echo "== Windows build and tests under Wine"
windows_start=$SECONDS
if ./scripts/build-windows.sh "$root/build-win"; then
  rm -rf "$root/build-win/wineprefix"
  # One Wine program at a time: programs started side by side in a fresh prefix have crashed
  # at start-up under Wine.
  run_ctest "$root/build-win" windows 1 || status=1
else
  failed=$((failed + 1))
  status=1
fi
echo "Windows stage: $((SECONDS - windows_start)) s"

echo
echo "Total: $passed passed, $failed failed"
exit $status
