#!/usr/bin/env bash
# The real-bus stage: brakka, avrdude and the updater against the simulated pedal as a USB
# gadget, through the kernel's own USB stack and the system's libusb 0.1 in a throwaway guest
# (scripts/usb-vm.sh). Builds nothing: run it on a build tree the test command has built.
#   realbus-test.sh [BUILD_DIR] [CASE...]     (default build/; all cases)
# One line per case (PASS/FAIL name), then "N passed, N failed"; exit 0 only if none failed.
set -uo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
[ $# -gt 0 ] && shift
build=$(cd "$build" 2>/dev/null && pwd) || { echo "realbus: no build tree ${1:-build/}" >&2; exit 2; }

out=$(mktemp)
trap 'rm -f "$out"' EXIT
start=$SECONDS
# The guest's /tmp is its own; the cases write nowhere else.
"$root/scripts/usb-vm.sh" --timeout 900 "$root/tests/realbus/guest.sh" "$build" "$@" >"$out"
rc=$?
cat "$out"
passed=$(grep -c '^PASS ' "$out")
failed=$(grep -c '^FAIL ' "$out")
if [ "$rc" -ne 0 ] || [ "$passed" -eq 0 ]; then
  echo "FAIL guest: usb-vm ended with status $rc"
  failed=$((failed + 1))
fi
echo "real-bus stage: $((SECONDS - start)) s" >&2
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
