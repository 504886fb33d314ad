#!/usr/bin/env bash
# One simulated chip, several brakka processes over one state directory, as on a workbench.
#   shared_chip.sh MODE BRAKKA LIBDFUSIM LIBSLOWUSB FLASH_CHECK FIRMWARE_HEX
# MODE: late-arrival | killed-flash.
set -euo pipefail
. "$(dirname "$0")/../support/test-lib.sh"

mode=$1 brakka=$2 libdfusim=$3 libslowusb=$4 flash_check=$5 firmware=$6

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill -9 "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

test_name="shared_chip $mode"
diagnose() {
  for f in "$work"/*.err; do
    if [ -s "$f" ]; then echo "--- $f"; tail -n 5 "$f"; fi
  done
}

export DFUSIM_STATE="$work/state" DFUSIM_LOG="$work/usb.log"
preload_pedal "$libdfusim"
pedal() { with_pedal "$brakka" at32uc3b0128 "$@"; }

# Waits up to 30 s for a command to succeed.
wait_until() {
  local deadline=$((SECONDS + 30))
  until "$@"; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.05
  done
}

# Programming messages (01 00 ...) the pedal has answered so far.
programmed() { awk '$2 == "21" && $3 == "01" && substr($8, 1, 4) == "0100"' "$work/usb.log" 2>/dev/null | wc -l; }
under_way() { [ "$(programmed)" -ge 30 ]; }

case "$mode" in
  late-arrival)
    # A process that waits for a pedal plugged in late took its first look at the chip before
    # another process flashed it; what it writes when the pedal arrives must not take the
    # other's firmware away.
    printf ':10000000A0A1A2A3A4A5A6A7A8A9AAABACADAEAF78\n:00000001FF\n' >"$work/user.hex"
    DFUSIM_ARRIVE_MS=6000 pedal flash-user --wait=60 "$work/user.hex" >"$work/late.out" 2>"$work/late.err" &
    pids+=($!)
    wait_until grep -q Waiting "$work/late.err" || die "the late process never started waiting"

    pedal erase >/dev/null 2>"$work/erase.err" || die "erase failed"
    pedal flash --suppress-bootloader-mem "$firmware" >/dev/null 2>"$work/flash.err" || die "flash failed"
    "$flash_check" "$firmware" "$work/state/flash.bin" >/dev/null || die "the flash did not take"
    kill -0 "${pids[0]}" 2>/dev/null || die "the late process ended before its pedal arrived"

    wait "${pids[0]}" || die "the late process failed"
    pids=()
    "$flash_check" "$firmware" "$work/state/flash.bin" || die "the late process undid the other's flash"
    user=$(od -An -tx1 -N16 "$work/state/user.bin" | tr -d ' \n')
    [ "$user" = a0a1a2a3a4a5a6a7a8a9aaabacadaeaf ] || die "the user page holds $user"
    ;;

  killed-flash)
    # Killed while programming, the host leaves the chip as far as it got: the first pages of
    # the application programmed, the rest still erased.
    pedal erase >/dev/null 2>"$work/erase.err" || die "erase failed"
    LD_PRELOAD="$libslowusb $libdfusim" SLOWUSB_DELAY_MS=20 "$brakka" at32uc3b0128 flash \
      --suppress-bootloader-mem "$firmware" >/dev/null 2>"$work/flash.err" &
    pids+=($!)
    wait_until under_way || die "the flash did not get under way"
    kill -9 "${pids[0]}"
    wait "${pids[0]}" 2>/dev/null || true
    pids=()
    sent=$(programmed)

    rc=0
    report=$("$flash_check" "$firmware" "$work/state/flash.bin") || rc=$?
    echo "after $sent programming messages: $report"
    [ $rc -eq 1 ] || die "the killed flash left the whole firmware (or flash-check failed): $report"
    # "flash differs from the firmware: M of N bytes, first at 0xADDRESS"
    read -r mismatches compared first < <(sed -n 's/.*: \([0-9]*\) of \([0-9]*\) bytes, first at \(0x[0-9A-F]*\)$/\1 \2 \3/p' <<<"$report")
    [ -n "${first:-}" ] || die "unexpected flash-check report: $report"
    # Each message before the kill carried at least 512 bytes into the application area.
    [ $((first)) -ge $((0x80002000 + 29 * 512)) ] || die "the programmed pages did not reach the flash file"
    [ "$mismatches" -gt 0 ] && [ "$mismatches" -lt "$compared" ] || die "not a partly programmed application"

    # The claim went with the killed process: another one finishes the job.
    pedal erase >/dev/null 2>"$work/erase2.err" || die "erase after the kill failed"
    pedal flash --suppress-bootloader-mem "$firmware" >/dev/null 2>"$work/flash2.err" || die "flash after the kill failed"
    "$flash_check" "$firmware" "$work/state/flash.bin" >/dev/null || die "the second flash did not take"
    ;;

  *)
    die "unknown mode"
    ;;
esac

echo "PASS ($mode)"
