#!/usr/bin/env bash
# Stock avrdude (Debian's) as an independent host against the preloaded simulator, in both
# directions with brakka:
#   avrdude_oracle.sh CASE BRAKKA LIBDFUSIM OBJCOPY PARTS_CONF
# CASE: flip2-writes (avrdude flip2 writes 100 KB into the pedal, brakka dump reads it back),
#       brakka-writes (brakka erases and flashes, avrdude flip2 reads and verifies),
#       flip1 (the same both ways on an AT90USB1287 with avrdude flip1, across the 64 KB page).
# Exits 77 (skipped) only when avrdude is not installed.
set -uo pipefail
. "$(dirname "$0")/../support/test-lib.sh"

case_name=$1 brakka=$2 sim=$3 objcopy=$4 parts=$5

if ! command -v avrdude >/dev/null; then
  skip "avrdude is not installed (scripts/setup.sh installs it)"
fi

work=$(mktemp -d)
trap '[ "$failures" -eq 0 ] && rm -rf "$work"' EXIT  # kept for a look when a case fails
state=$work/state
mkdir "$state"

# Both hosts see the same chip through the state directory; each run's transfers are logged.
export DFUSIM_STATE=$state
preload_pedal "$sim"
av() {  # av NAME PROGRAMMER PART ARGS...: avrdude with the simulator, output to NAME.avrdude
  local name=$1 programmer=$2 part=$3
  shift 3
  DFUSIM_LOG="$work/$name.log" with_pedal avrdude -C "+$parts" -c "$programmer" -p "$part" "$@" \
    >"$work/$name.avrdude" 2>&1
}
bk() {  # bk NAME TARGET ARGS...: brakka with the simulator, stdout to NAME.out, stderr to NAME.err
  local name=$1 target=$2
  shift 2
  DFUSIM_LOG="$work/$name.log" with_pedal "$brakka" "$target" "$@" >"$work/$name.out" 2>"$work/$name.err"
}
show() { cat "$work/$1" 2>/dev/null | tail -n 5; }
# range FILE OFFSET LENGTH: those bytes of FILE
range() { tail -c +$(($2 + 1)) "$1" | head -c "$3"; }
erased() { head -c "$1" /dev/zero | tr '\000' '\377'; }
# Flips the bits of one byte of the simulated flash, outside any host.
spoil() {
  printf "$(printf '\\%03o' $((0xFF ^ $(od -An -tu1 -j "$1" -N1 "$state/flash.bin"))))" |
    dd of="$state/flash.bin" bs=1 seek="$1" conv=notrunc status=none
}

size=102400
head -c $size /dev/urandom >"$work/image.bin"

case $case_name in
flip2-writes)
  # avrdude addresses the flash from its start; brakka reads AVR32 HEX at 0x80000000.
  "$objcopy" -I binary -O ihex --change-addresses 0x2000 "$work/image.bin" "$work/image.hex" || fail objcopy
  av write flip2 fk-uc3b0128 -U "application:w:$work/image.hex:i" || fail "avrdude write: $(show write.avrdude)"
  grep -q "$size bytes of application verified" "$work/write.avrdude" || fail "avrdude did not verify: $(show write.avrdude)"
  bk dump at32uc3b0128 dump || fail "brakka dump: $(show dump.err)"
  cmp -s -i 0x2000:0 -n $size "$work/dump.out" "$work/image.bin" || fail "brakka reads back something else"
  range "$work/dump.out" $((0x2000 + size)) $((0x20000 - 0x2000 - size)) | cmp -s - <(erased $((0x20000 - 0x2000 - size))) ||
    fail "the rest of the application area is not erased"
  ;;
brakka-writes)
  "$objcopy" -I binary -O ihex --change-addresses 0x80002000 "$work/image.bin" "$work/brakka.hex" || fail objcopy
  "$objcopy" -I binary -O ihex --change-addresses 0x2000 "$work/image.bin" "$work/image.hex" || fail objcopy
  bk erase at32uc3b0128 erase || fail "brakka erase: $(show erase.err)"
  bk flash at32uc3b0128 flash --suppress-bootloader-mem "$work/brakka.hex" || fail "brakka flash: $(show flash.err)"
  av verify flip2 fk-uc3b0128 -U "application:v:$work/image.hex:i" || fail "avrdude verify: $(show verify.avrdude)"
  av read flip2 fk-uc3b0128 -U "application:r:$work/read.bin:r" || fail "avrdude read: $(show read.avrdude)"
  cmp -s -i 0x2000:0 -n $size "$work/read.bin" "$work/image.bin" || fail "avrdude reads back something else"
  # The verify really compares: one spoilt byte makes it fail.
  spoil $((0x2000 + size - 1))
  av spoilt flip2 fk-uc3b0128 -U "application:v:$work/image.hex:i" && fail "avrdude verified a spoilt flash"
  ;;
flip1)
  # 120000 bytes from 0: the last 54464 lie in the second 64 KB page.
  size=120000
  head -c $size /dev/urandom >"$work/image.bin"
  head -c $size /dev/urandom >"$work/second.bin"
  "$objcopy" -I binary -O ihex "$work/image.bin" "$work/image.hex" || fail objcopy
  "$objcopy" -I binary -O ihex "$work/second.bin" "$work/second.hex" || fail objcopy
  export DFUSIM_TARGET=at90usb1287
  av write flip1 fk-usb1287 -U "flash:w:$work/image.hex:i" || fail "avrdude flip1 write: $(show write.avrdude)"
  bk dump at90usb1287 dump || fail "brakka dump: $(show dump.err)"
  cmp -s -n $size "$work/dump.out" "$work/image.bin" || fail "brakka reads back something else after flip1"
  bk erase at90usb1287 erase || fail "brakka erase: $(show erase.err)"
  bk flash at90usb1287 flash "$work/second.hex" || fail "brakka flash: $(show flash.err)"
  av verify flip1 fk-usb1287 -U "flash:v:$work/second.hex:i" || fail "avrdude flip1 verify: $(show verify.avrdude)"
  spoil $((0x10000 + 16))
  av spoilt flip1 fk-usb1287 -U "flash:v:$work/second.hex:i" && fail "avrdude flip1 verified a spoilt flash"
  ;;
*)
  echo "unknown case $case_name" >&2
  exit 2
  ;;
esac

[ "$failures" -eq 0 ] || echo "transfer logs and outputs are in $work" >&2
finish "ok: $case_name"
