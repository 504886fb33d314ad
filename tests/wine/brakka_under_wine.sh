#!/usr/bin/env bash
# brakka.exe under Wine with the simulated pedal as libusb0.dll beside it: erase, flash the
# carried firmware, start, as the updater runs them; the flash byte-exact in the state folder,
# a dump on standard output byte-exact, the same firmware through STDIN; then brakka.exe without
# the DLL, and with the DLL only in the current folder, which must not be searched.
# Usage: brakka_under_wine.sh WINE BRAKKA.EXE LIBUSB0.DLL FLASH-CHECK.EXE FIRMWARE.hex WORKDIR
set -u
wine=$1 brakka=$2 dll=$3 check=$4 firmware=$5 work=$6

rm -rf "$work"
mkdir -p "$work/pedal" "$work/alone" "$work/other" "$work/state" || exit 1
cp "$brakka" "$dll" "$work/pedal/" && cp "$brakka" "$work/alone/" && cp "$dll" "$work/other/" || exit 1
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# A Wine prefix maps the Linux root to drive Z:.
winpath() { printf 'Z:%s' "$1" | tr / '\\'; }
export DFUSIM_STATE
DFUSIM_STATE=$(winpath "$work/state")

run() {  # run NAME ARGS... : brakka.exe beside the simulated DLL; stdout to NAME.out, stderr to NAME.err
  local name=$1
  shift
  "$wine" "$work/pedal/brakka.exe" at32uc3b0128 "$@" >"$work/$name.out" 2>"$work/$name.err"
  echo $?
}

# A chip whose flash holds old data: the bootloader area must survive, the rest is replaced.
head -c 131072 /dev/urandom >"$work/state/flash.bin"
head -c 8192 "$work/state/flash.bin" >"$work/bootloader.bin"
erased() { head -c "$1" /dev/zero | tr '\000' '\377'; }

# dump NAME: the bootloader area shown erased, then the application area as the chip holds it,
# byte for byte: a text-mode standard output would turn each 0x0A into 0x0D 0x0A.
dump() {
  local code
  code=$(run "$1" dump)
  [ "$code" = 0 ] || fail "$1: exit code $code: $(cat "$work/$1.err")"
  cat <(erased 8192) <(tail -c +8193 "$work/state/flash.bin") >"$work/$1.expected"
  cmp "$work/$1.expected" "$work/$1.out" || fail "$1 differs from the chip ($(stat -c %s "$work/$1.out") bytes)"
}

# The old data is random, so its dump holds plenty of 0x0A bytes.
od -An -v -tx1 "$work/state/flash.bin" | tail -n +513 | grep -qw 0a || fail "no 0x0A byte in the application area"
dump dump_old

[ "$(run erase erase)" = 0 ] || fail "erase: $(cat "$work/erase.err")"
tail -c +8193 "$work/state/flash.bin" | cmp -s - <(erased 122880) || fail "erase left data in the application area"
head -c 8192 "$work/state/flash.bin" | cmp -s - "$work/bootloader.bin" || fail "erase touched the bootloader"

[ "$(run flash flash --suppress-bootloader-mem "$(winpath "$firmware")")" = 0 ] || fail "flash: $(cat "$work/flash.err")"
grep -q "^Validating" "$work/flash.err" || fail "flash did not validate: $(cat "$work/flash.err")"
"$wine" "$check" "$(winpath "$firmware")" "$(winpath "$work/state/flash.bin")" || fail "flash.bin does not hold the firmware"
head -c 8192 "$work/state/flash.bin" | cmp -s - "$work/bootloader.bin" || fail "flash touched the bootloader"

[ "$(run start start)" = 0 ] || fail "start: $(cat "$work/start.err")"
dump dump_new

# The firmware again, from the standard input stream.
[ "$(run erase2 erase)" = 0 ] || fail "second erase: $(cat "$work/erase2.err")"
"$wine" "$work/pedal/brakka.exe" at32uc3b0128 flash --suppress-bootloader-mem STDIN <"$firmware" \
  >"$work/stdin.out" 2>"$work/stdin.err" || fail "flash STDIN: $(cat "$work/stdin.err")"
"$wine" "$check" "$(winpath "$firmware")" "$(winpath "$work/state/flash.bin")" || fail "STDIN flash did not land"

# Without libusb0.dll: the program starts, finds no device and says why.
"$wine" "$work/alone/brakka.exe" at32uc3b0128 erase >"$work/alone.out" 2>"$work/alone.err"
code=$?
[ "$code" = 2 ] || fail "without the DLL: exit code $code"
grep -q "libusb0.dll could not be loaded" "$work/alone.err" || fail "without the DLL: $(cat "$work/alone.err")"

# A libusb0.dll in the current folder is not loaded: only beside the program, then the system's.
(cd "$work/other" && "$wine" "$work/alone/brakka.exe" at32uc3b0128 erase >"$work/cwd.out" 2>"$work/cwd.err")
code=$?
[ "$code" = 2 ] || fail "DLL in the current folder: exit code $code"
grep -q "libusb0.dll could not be loaded" "$work/cwd.err" || fail "DLL in the current folder: $(cat "$work/cwd.err")"

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s); files kept in $work" >&2
  exit 1
fi
rm -rf "$work"
echo "brakka.exe under Wine: ok"
