#!/usr/bin/env bash
# The README's workshop loop, as the README writes it, against four simulated pedals: when the
# loop returns, every pedal must hold the firmware and every log must say so. A loop whose
# `wait` does not wait for its jobs returns while they are still flashing.
# Usage: readme_loop.sh README BRAKKA LIBDFUSIM
set -u
. "$(dirname "$0")/../support/test-lib.sh"
readme=$(realpath "$1")
brakka=$(realpath "$2")
sim=$(realpath "$3")
pedals=4

work=$(mktemp -d)

# The loop: from "brakka --list |" up to the line that ends it ("wait" or the closing brace).
awk '/^brakka --list \| / { on = 1 } on { print } on && /^(wait|\})$/ { exit }' "$readme" >"$work/loop.sh"
grep -q 'brakka at32uc3b0128 flash' "$work/loop.sh" || die "no workshop loop found in $readme"

# "brakka" on the PATH is the built one with the simulator preloaded; it starts a little late,
# as a real process on a busy machine may, so that a loop that does not wait is caught.
mkdir "$work/bin"
cat >"$work/bin/brakka" <<WRAPPER
#!/bin/sh
sleep 0.3
LD_PRELOAD="$sim" exec "$brakka" "\$@"
WRAPPER
chmod +x "$work/bin/brakka"

preload_pedal "$sim"
export DFUSIM_DEVICES=$pedals DFUSIM_STATE=$work/state
unset DFUSIM_FAULTS DFUSIM_LOG DFUSIM_START_STATE DFUSIM_ARRIVE_MS

# A small firmware in the application area.
printf ':0200000480007A\n:10200000000102030405060708090A0B0C0D0E0F58\n:00000001FF\n' >"$work/firmware.hex"
expected=$(printf '\000\001\002\003\004\005\006\007\010\011\012\013\014\015\016\017' | od -An -tx1)

(cd "$work" && PATH="$work/bin:$PATH" sh "$work/loop.sh") || fail "the loop's shell failed"

# Right after the loop, before anything else had time to finish.
for i in $(seq 0 $((pedals - 1))); do
  state=$DFUSIM_STATE
  [ "$i" -eq 0 ] || state=$DFUSIM_STATE/device$i
  got=$(dd if="$state/flash.bin" bs=1 skip=8192 count=16 2>/dev/null | od -An -tx1)
  [ "$got" = "$expected" ] || fail "pedal $i does not hold the firmware when the loop returns"
done
logs=$(ls "$work"/pedal-*.log 2>/dev/null | wc -l)
[ "$logs" -eq "$pedals" ] || fail "$logs logs for $pedals pedals"
for log in "$work"/pedal-*.log; do
  grep -q "bytes used" "$log" || fail "$log has no usage line: $(cat "$log")"
done

if [ "$failures" -eq 0 ]; then rm -rf "$work"; else echo "files kept in $work" >&2; fi
finish "README loop: $pedals pedals flashed when it returned"
