#!/usr/bin/env bash
# A workshop loop: eight simulated pedals on one bus, listed with --list, each updated by its own
# brakka processes (erase, flash, start with --device) running all at once. Every pedal must end
# up with exactly its own firmware: the images differ, so a process that wrote to another pedal,
# or a pedal that two processes shared, shows as a mismatch. Prints the wall time of the eight
# against one pedal alone.
# Usage: eight_pedals.sh BRAKKA LIBDFUSIM OBJCOPY
set -u
. "$(dirname "$0")/../support/test-lib.sh"
brakka=$1
sim=$2
objcopy=${3:-}
pedals=8

if [ -z "$objcopy" ] || [ ! -x "$objcopy" ]; then
  skip "objcopy (binutils) not found"
fi

work=$(mktemp -d)
preload_pedal "$sim"
export DFUSIM_DEVICES=$pedals DFUSIM_STATE=$work/state
unset DFUSIM_FAULTS DFUSIM_LOG DFUSIM_START_STATE DFUSIM_ARRIVE_MS

b() { with_pedal "$brakka" "$@"; }

state_of() {  # state_of INDEX: the simulator's state directory of pedal INDEX
  if [ "$1" -eq 0 ]; then echo "$DFUSIM_STATE"; else echo "$DFUSIM_STATE/device$1"; fi
}

# The list names every pedal; it also gives each its memories.
b --list >"$work/list" 2>"$work/list.err" || fail "--list: $(cat "$work/list.err")"
[ "$(wc -l <"$work/list")" -eq "$pedals" ] || fail "--list shows $(wc -l <"$work/list") pedals: $(cat "$work/list")"

# A different firmware for each pedal, filling the application area across the 64 KiB page.
for i in $(seq 0 $((pedals - 1))); do
  head -c 122880 /dev/urandom >"$work/app$i.bin"
  "$objcopy" -I binary -O ihex --change-addresses 0x80002000 "$work/app$i.bin" "$work/app$i.hex" || fail "objcopy"
  head -c 8192 "$(state_of "$i")/flash.bin" >"$work/boot$i.bin"
done

update() {  # update DEVICE HEX LOG: the three steps for one pedal
  { b at32uc3b0128 erase --device "$1" &&
      b at32uc3b0128 flash --suppress-bootloader-mem --device "$1" "$2" &&
      b at32uc3b0128 start --device "$1"; } >"$3" 2>&1
}

# All at once, in the order --list gave.
began=$(date +%s%N)
i=0
pids=()
while read -r device ids targets; do
  update "$device" "$work/app$i.hex" "$work/pedal$i.log" &
  pids+=($!)
  i=$((i + 1))
done <"$work/list"
for i in "${!pids[@]}"; do
  wait "${pids[$i]}" || fail "pedal $i: $(cat "$work/pedal$i.log")"
done
parallel=$((($(date +%s%N) - began) / 1000000))

for i in $(seq 0 $((pedals - 1))); do
  cat "$work/boot$i.bin" "$work/app$i.bin" | cmp -s - "$(state_of "$i")/flash.bin" \
    || fail "pedal $i does not hold exactly its own firmware"
  grep -q "Several" "$work/pedal$i.log" && fail "pedal $i: a process saw a choice it was not given"
  grep -qx "122880 bytes used (100.00%)" "$work/pedal$i.log" || fail "pedal $i: no usage line"
done

# One pedal alone, for comparison.
began=$(date +%s%N)
update "$(head -n 1 "$work/list" | cut -d' ' -f1)" "$work/app0.hex" "$work/alone.log" || fail "alone: $(cat "$work/alone.log")"
alone=$((($(date +%s%N) - began) / 1000000))

echo "eight pedals in parallel: $parallel ms; one pedal alone: $alone ms ($(nproc) cores)"

if [ "$failures" -eq 0 ]; then rm -rf "$work"; else echo "files kept in $work" >&2; fi
finish "eight pedals: ok"
