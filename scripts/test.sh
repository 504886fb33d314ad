#!/usr/bin/env bash
# The whole check, as CI runs it, in stages:
#   format      the C++ of the engine, simulator, application and theme is clang-formatted
#   docs        README.md, docs/*.md and simulator/README.md render as written: every code fence
#               closed, every heading a heading, every link within the repo leads somewhere
#   plain       build everything and run every test
#   package     build and check the Debian packages
#   realbus     brakka, avrdude and the updater through Linux's own USB stack in a QEMU guest,
#               against the simulated pedal as a USB gadget and behind USB/IP, with fwupd and
#               dfu-util as independent hosts (the plain build)
#   sanitizers  build and test everything again under AddressSanitizer and UBSan
#   fuzz        a short run of each libFuzzer target
#   windows     the Windows build and its tests under Wine
#
#   scripts/test.sh [STAGE...]       no stage named: all of them, in the order above
#
# Every stage ends with a count the runner reads (CTest's summary or a line "N passed, N failed");
# a stage that fails without one (a failed build, say) counts as one failure. The last line is
# always "Total: N passed, N failed".
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=$(nproc)

# The stages of a whole run, in order: "name command [args]". A script that ends with a line
# "N passed, N failed" (or CTest's summary) becomes a stage with one line here.
stages=(
  "format ./scripts/format-check.sh"
  "docs ./scripts/docs-check.sh"
  "plain stage_plain"
  "package stage_package"
  "realbus stage_realbus"
  "sanitizers stage_sanitizers"
  "fuzz ./scripts/fuzz-smoke.sh ${FUZZ_SECONDS:-60}"
  "windows stage_windows"
)

stage_plain() {
  cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$root/build" -j "$jobs"
  run_ctest "$root/build"
}
stage_package() {
  cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  ./scripts/package-check.sh "$root/build"
}
stage_realbus() {
  cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$root/build" -j "$jobs"
  ./scripts/realbus-test.sh "$root/build"
}
# Everything again, JUCE and the application included, under the sanitizers.
stage_sanitizers() {
  cmake -S "$root" -B "$root/build-asan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DFLASHKEEL_APP_SANITIZE=ON >/dev/null
  cmake --build "$root/build-asan" -j "$jobs"
  run_ctest "$root/build-asan"
}
# The Windows build (MinGW-w64) and its tests under Wine, in a fresh Wine prefix.
stage_windows() {
  ./scripts/build-windows.sh "$root/build-win"
  rm -rf "$root/build-win/wineprefix"
  # One Wine program at a time: they share the prefix, and each window test stops its
  # wineserver (see with-xvfb.sh).
  run_ctest "$root/build-win" 1
}

stage_names=()
for stage in "${stages[@]}"; do stage_names+=("${stage%% *}"); done

usage() {
  echo "usage: scripts/test.sh [STAGE...]   stages: ${stage_names[*]} (none named: all)" >&2
  exit 1
}

run_ctest() {  # build-dir [parallel jobs]
  (cd "$1" && ctest --output-on-failure --timeout 600 -j "${2:-$jobs}")
}

selected=()
for arg in "$@"; do
  case " ${stage_names[*]} " in
    *" $arg "*) selected+=("$arg") ;;
    *) usage ;;
  esac
done
[ ${#selected[@]} -gt 0 ] || selected=("${stage_names[@]}")

passed=0
failed=0

# Reads a stage's count from its output: the last CTest summary or "N passed, N failed" line.
# Prints "passed failed", or nothing when the stage printed no count.
stage_count() {  # log
  grep -E '([0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+|(^|[^0-9])[0-9]+ passed, [0-9]+ failed)' "$1" |
    tail -n 1 | sed -nE \
      -e 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/of \2 \1/p' \
      -e 's/^(|.*[^0-9])([0-9]+) passed, ([0-9]+) failed.*/count \2 \3/p' |
    awk '$1 == "of" { print $2 - $3, $3 } $1 == "count" { print $2, $3 }'
}

run_stage() {  # name command...
  local name=$1 log rc count p f
  shift
  log=$(mktemp)
  # In a subshell with -e, so that a failed step ends the stage, not the run.
  (set -e; "$@") 2>&1 | tee "$log"
  rc=${PIPESTATUS[0]}
  count=$(stage_count "$log")
  rm -f "$log"
  if [ -z "$count" ]; then
    p=0
    f=1
    echo "$name: failed (exit $rc) before it counted anything" >&2
    [ "$rc" -ne 0 ] || echo "$name: printed no count" >&2
  else
    read -r p f <<<"$count"
    # A stage that fails after its count (or counts no failure but fails) still counts once.
    if [ "$rc" -ne 0 ] && [ "$f" -eq 0 ]; then
      f=1
      echo "$name: failed (exit $rc) after counting no failure" >&2
    fi
  fi
  passed=$((passed + p))
  failed=$((failed + f))
  echo "$name: $p passed, $f failed"
}

echo "== set-up"
if ! ./scripts/setup.sh; then
  failed=$((failed + 1))
  echo "set-up failed" >&2
fi

for name in "${selected[@]}"; do
  for stage in "${stages[@]}"; do
    [ "${stage%% *}" = "$name" ] || continue
    echo "== $name"
    start=$SECONDS
    read -r -a command <<<"${stage#* }"
    run_stage "$name" "${command[@]}"
    echo "$name stage: $((SECONDS - start)) s"
  done
done

echo
echo "Total: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
