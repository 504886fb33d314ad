#!/usr/bin/env bash
# brakka.exe under Wine with the simulated pedal as libusb0.dll beside it, installed under
# Program Files: erase, flash the carried firmware, start, as the updater runs them; the flash
# byte-exact in the state folder, a dump on standard output byte-exact, the same firmware through
# STDIN and from a folder named in Greek and Cyrillic; the message for a missing file of such a
# name on a console and in a file; a failed start; reset; the pedal by its libusb-win32 name
# (--list, --device); a pedal unplugged mid-flash and a write-protected one; then brakka.exe
# without the DLL, with the DLL beside it outside Program Files, and with the DLL only in the
# current folder: none of those may be loaded.
# Usage: brakka_under_wine.sh WINE BRAKKA.EXE LIBUSB0.DLL FLASH-CHECK.EXE FIRMWARE.hex WORKDIR
# Needs WINEPREFIX.
set -u
. "$(dirname "$0")/../support/test-lib.sh"
test_name="brakka_under_wine"
wine=$1 brakka=$2 dll=$3 check=$4 firmware=$5 work=$6

# Arguments outside ASCII reach Wine as UTF-8; its ANSI code page stays the Western one, which
# has neither Greek nor Cyrillic letters.
export LC_ALL=C.UTF-8

[ -n "${WINEPREFIX:-}" ] && [ -d "$WINEPREFIX/drive_c" ] || { echo "FAIL: no Wine prefix" >&2; exit 1; }
installed="$WINEPREFIX/drive_c/Program Files/flashkeel-wine-test-$$"
rm -rf "$work"
mkdir -p "$installed" "$work/alone" "$work/other" "$work/beside" "$work/state" || exit 1
trap 'rm -rf "$installed"' EXIT
cp "$brakka" "$dll" "$installed/" && cp "$brakka" "$work/alone/" && cp "$dll" "$work/other/" || exit 1
cp "$brakka" "$dll" "$work/beside/" || exit 1

# A Wine prefix maps the Linux root to drive Z:.
winpath() { printf 'Z:%s' "$1" | tr / '\\'; }
export DFUSIM_STATE
DFUSIM_STATE=$(winpath "$work/state")

run() {  # run NAME ARGS... : brakka.exe beside the simulated DLL; stdout to NAME.out, stderr to NAME.err
  local name=$1
  shift
  "$wine" "$installed/brakka.exe" at32uc3b0128 "$@" >"$work/$name.out" 2>"$work/$name.err"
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
"$wine" "$installed/brakka.exe" at32uc3b0128 flash --suppress-bootloader-mem STDIN <"$firmware" \
  >"$work/stdin.out" 2>"$work/stdin.err" || fail "flash STDIN: $(cat "$work/stdin.err")"
"$wine" "$check" "$(winpath "$firmware")" "$(winpath "$work/state/flash.bin")" || fail "STDIN flash did not land"

# A firmware file in a folder whose name is outside the ANSI code page, byte-exact.
unicode_dir="$work/Ελένη Петрова"
mkdir -p "$unicode_dir" && cp "$firmware" "$unicode_dir/прошивка.hex" || exit 1
[ "$(run erase3 erase)" = 0 ] || fail "third erase: $(cat "$work/erase3.err")"
[ "$(run unicode flash --suppress-bootloader-mem "$(winpath "$unicode_dir/прошивка.hex")")" = 0 ] \
  || fail "flash from a Greek and Cyrillic path: $(cat "$work/unicode.err")"
"$wine" "$check" "$(winpath "$firmware")" "$(winpath "$work/state/flash.bin")" \
  || fail "the flash from a Greek and Cyrillic path did not land"

# The name of a file that is not there, in the message: on a console (a pseudo-terminal: Wine's
# console then writes to it in the locale's UTF-8) as written, not in the console's code page;
# redirected to a file, as UTF-8 bytes.
export WINE_EXE="$wine" BRAKKA_EXE="$installed/brakka.exe" MISSING_HEX
MISSING_HEX=$(winpath "$unicode_dir/нет-файла.hex")
said="Error opening the file $MISSING_HEX: No such file or directory."
script -qec '"$WINE_EXE" "$BRAKKA_EXE" at32uc3b0128 flash "$MISSING_HEX"' /dev/null </dev/null >"$work/console.out" 2>&1
# The console draws with escape sequences and breaks lines at the terminal's width.
sed 's/\x1b\[[0-9;?]*[A-Za-z]//g' "$work/console.out" | tr -d '\r\n' >"$work/console.text"
grep -qF "$said" "$work/console.text" || fail "on a console the message reads: $(cat "$work/console.text")"
[ "$(run missing flash "$MISSING_HEX")" = 255 ] || fail "flash of a missing file: $(cat "$work/missing.err")"
tr -d '\r' <"$work/missing.err" | grep -qxF "$said" || fail "in a file the message reads: $(grep -a Error "$work/missing.err")"

# A start that fails says so, on Windows too (the driver answers -EIO for what it refuses).
[ "$(DFUSIM_FAULTS=2:error=-5 run start_failed start)" = 255 ] || fail "a failed start: $(cat "$work/start_failed.err")"
tr -d '\r' <"$work/start_failed.err" | grep -qxF "The bootloader did not start the application (the command was not taken)." \
  || fail "a failed start: $(cat "$work/start_failed.err")"

# The chip leaves the bus for reset as for start; libusb-win32 then fails the release with
# -EIO, which is the command working.
[ "$(run reset reset)" = 0 ] || fail "reset: $(cat "$work/reset.err")"

# The device as libusb-win32 names it, and chosen by that name.
name='bus-0:\\.\libusb0-'
"$wine" "$installed/brakka.exe" --list >"$work/list.out" 2>"$work/list.err" || fail "--list: $(cat "$work/list.err")"
device=$(tr -d '\r' <"$work/list.out" | awk '{ print $1 }' | head -n 1)
case "$device" in
  "$name"[0-9][0-9][0-9][0-9]--0x03eb-0x2ff6) ;;
  *) fail "--list names the pedal '$device': $(cat "$work/list.out")" ;;
esac
[ "$(run chosen erase --device "$device")" = 0 ] || fail "--device $device: $(cat "$work/chosen.err")"
[ "$(run unknown erase --device 'bus-0:\\.\libusb0-0099--0x03eb-0x2ff6')" = 2 ] \
  || fail "--device of no pedal: $(cat "$work/unknown.err")"
grep -q "not found" "$work/unknown.err" || fail "--device of no pedal: $(cat "$work/unknown.err")"

# Unplugged mid-flash: an error with a message, never success.
code=$(DFUSIM_FAULTS="30:leave" run unplugged flash --suppress-bootloader-mem "$(winpath "$firmware")")
[ "$code" != 0 ] || fail "a pedal unplugged mid-flash was a success"
grep -q "Error while flashing" "$work/unplugged.err" || fail "unplugged mid-flash: $(cat "$work/unplugged.err")"

# Write protection, told by the device's status after the stall (-EIO from the driver).
rm -rf "$work/state" && mkdir -p "$work/state"
code=$(DFUSIM_WRITE_PROTECT=1 run protected flash --suppress-bootloader-mem "$(winpath "$firmware")")
[ "$code" != 0 ] || fail "flashing a write-protected chip was a success"
grep -q "Device is write protected" "$work/protected.err" || fail "write protection: $(cat "$work/protected.err")"

# Beside the program, but outside the folders only administrators may write to: not loaded.
"$wine" "$work/beside/brakka.exe" at32uc3b0128 erase >"$work/beside.out" 2>"$work/beside.err"
code=$?
[ "$code" = 2 ] || fail "DLL beside the program outside Program Files: exit code $code"
grep -q "libusb0.dll could not be loaded" "$work/beside.err" || fail "DLL beside the program: $(cat "$work/beside.err")"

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
