#!/usr/bin/env bash
# The updater's three steps (erase, flash, start) through the real brakka with the simulated
# pedal preloaded, its memories kept in a state directory across the processes; then the
# application image read back with dump, and the same image fed through STDIN.
# Usage: update_through_brakka.sh BRAKKA LIBDFUSIM OBJCOPY
set -u
. "$(dirname "$0")/../support/test-lib.sh"
brakka=$1
sim=$2
objcopy=${3:-}

if [ -z "$objcopy" ] || [ ! -x "$objcopy" ]; then
  skip "objcopy (binutils) not found"
fi

work=$(mktemp -d)
state="$work/state"
mkdir "$state"
preload_pedal "$sim"

run() {  # run NAME ARGS... : brakka with the simulator; stdout to NAME.out, stderr to NAME.err
  local name=$1
  shift
  DFUSIM_STATE="$state" with_pedal "$brakka" at32uc3b0128 "$@" >"$work/$name.out" 2>"$work/$name.err"
  echo $?
}

# A chip whose application flash holds an old firmware: start from a known flash.bin.
head -c 131072 /dev/urandom >"$state/flash.bin"
head -c 8192 "$state/flash.bin" >"$work/bootloader.bin"

# The new firmware fills the whole application area, across the 64 KiB page boundary.
head -c 122880 /dev/urandom >"$work/app.bin"
"$objcopy" -I binary -O ihex --change-addresses 0x80002000 "$work/app.bin" "$work/app.hex" || fail "objcopy"

erased() { head -c "$1" /dev/zero | tr '\000' '\377'; }

# 1. erase
[ "$(run erase erase)" = 0 ] || fail "erase: $(cat "$work/erase.err")"
tail -c 122880 "$state/flash.bin" | cmp -s - <(erased 122880) || fail "erase left data in the application area"
head -c 8192 "$state/flash.bin" | cmp -s - "$work/bootloader.bin" || fail "erase touched the bootloader"

# 2. flash --suppress-bootloader-mem file.hex
[ "$(run flash flash --suppress-bootloader-mem "$work/app.hex")" = 0 ] || fail "flash: $(cat "$work/flash.err")"
grep -qx "Validating..." "$work/flash.err" || fail "flash did not validate"
[ "$(tail -n 1 "$work/flash.err")" = "122880 bytes used (100.00%)" ] || fail "usage line: $(tail -n 1 "$work/flash.err")"
[ -s "$work/flash.out" ] && fail "flash wrote to stdout"

# 3. start
[ "$(run start start)" = 0 ] || fail "start: $(cat "$work/start.err")"

# The whole flash as the chip holds it, and as dump shows it (bootloader area as 0xFF).
cat "$work/bootloader.bin" "$work/app.bin" | cmp -s - "$state/flash.bin" || fail "flash.bin is not bootloader + image"
[ "$(run dump dump)" = 0 ] || fail "dump: $(cat "$work/dump.err")"
cat <(erased 8192) "$work/app.bin" >"$work/expected.bin"
cmp "$work/expected.bin" "$work/dump.out" || fail "dump differs from the image"

# The same image from the standard input stream, after another erase.
[ "$(run erase2 erase)" = 0 ] || fail "second erase"
code=$(DFUSIM_STATE="$state" with_pedal "$brakka" at32uc3b0128 flash --suppress-bootloader-mem STDIN \
         <"$work/app.hex" >"$work/stdin.out" 2>"$work/stdin.err"; echo $?)
[ "$code" = 0 ] || fail "flash STDIN: $(cat "$work/stdin.err")"
[ "$(run dump2 dump)" = 0 ] && cmp -s "$work/expected.bin" "$work/dump2.out" || fail "STDIN image did not land"

# Data in the bootloader area without the option: refused, nothing written.
cp "$state/flash.bin" "$work/before.bin"
head -c 64 /dev/urandom >"$work/boot.bin"
"$objcopy" -I binary -O ihex --change-addresses 0x80000000 "$work/boot.bin" "$work/boot.hex"
code=$(run overlap flash "$work/boot.hex")
[ "$code" = 255 ] || fail "overlap exit code $code"
tail -n 2 "$work/overlap.err" | cmp -s - <(printf 'Bootloader and code overlap.\nUse --suppress-bootloader-mem to ignore\n') \
  || fail "overlap message: $(cat "$work/overlap.err")"
cmp -s "$work/before.bin" "$state/flash.bin" || fail "refused flash changed the chip"

if [ "$failures" -eq 0 ]; then rm -rf "$work"; else echo "files kept in $work" >&2; fi
finish "update through brakka: ok"
