#!/usr/bin/env bash
# A whole update (erase; flash of the carried firmware; start) through each front that puts the
# simulated pedal on a real bus, in one guest run: wall time and transfers per step, and the
# mean GETSTATUS round trip (three runs of 500). Run it in the guest:
#   scripts/usb-vm.sh tests/realbus/fronts-bench.sh build
set -uo pipefail
build=$(cd "${1:-build}" && pwd)
root=$(cd "$(dirname "$0")/../.." && pwd)
brakka=$build/dfu_windows/brakka
probe=$build/tests/realbus/realbus_usbprobe
firmware=$root/source/application/firmware/KestrinFirmware.hex
work=$(mktemp -d)

ms() { date +%s%N | cut -c1-13; }
for front in gadget usbip; do
  rm -rf "$work/state"
  : >"$work/log"
  DFUSIM_STATE=$work/state DFUSIM_LOG=$work/log "$build/simulator/dfusim-$front" >"$work/out" 2>"$work/err" &
  pid=$!
  for _ in $(seq 1 100); do grep -qx ready "$work/out" && break; sleep 0.1; done
  for _ in $(seq 1 100); do "$probe" list | grep -q 03eb:2ff6 && break; sleep 0.1; done
  total=0
  for step in erase flash start; do
    args=("$step")
    [ "$step" = flash ] && args+=(--suppress-bootloader-mem "$firmware")
    before=$(wc -l <"$work/log")
    t=$(ms)
    "$brakka" at32uc3b0128 "${args[@]}" >/dev/null 2>&1 || echo "$front $step failed"
    t=$(($(ms) - t))
    total=$((total + t))
    echo "$front $step: $t ms, $(($(wc -l <"$work/log") - before)) transfers"
  done
  echo "$front whole update: $total ms, $(wc -l <"$work/log") transfers"
  kill -TERM "$pid"
  wait "$pid"
  DFUSIM_STATE=$work/state "$build/simulator/dfusim-$front" >"$work/out" 2>"$work/err" &
  pid=$!
  for _ in $(seq 1 100); do "$probe" list | grep -q 03eb:2ff6 && break; sleep 0.1; done
  for run in 1 2 3; do echo "$front GETSTATUS round trip, run $run: $("$probe" rtt 03eb 2ff6 500)"; done
  kill -TERM "$pid"
  wait "$pid"
done
rm -rf "$work"
