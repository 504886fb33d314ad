#!/usr/bin/env bash
# The figures of docs/performance.md: brakka, avrdude's flip2 and fwupdtool each write the
# carried firmware's application area to the simulated pedal on the USB/IP front, each on a
# pedal that holds other bytes, and each reads it back to check it. Run in the usb-vm guest:
#   scripts/usb-vm.sh tests/realbus/fwupd/figures.sh BUILD_DIR
# Prints one line per host: wall time, the pedal's control transfers, and whether the flash
# then holds the image.
set -uo pipefail

build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
unset LD_PRELOAD
brakka=$build/dfu_windows/brakka
firmware=$root/source/application/firmware/KestrinFirmware.hex
work=$(mktemp -d /tmp/figures.XXXXXX)
fw=$work/fwupd
pid=
trap '[ -n "$pid" ] && kill "$pid"; rm -rf "$work"' EXIT

mkdir -p "$fw/var/lib/fwupd/quirks.d" "$fw/lock" "$fw/none" "$work/state"
cp "$here/pedal.quirk" "$fw/var/lib/fwupd/quirks.d/"
"$build/tests/realbus/fwupd/realbus_app_area" "$firmware" "$work/app.bin" >/dev/null || exit 1
objcopy -I binary -O ihex --change-addresses 0x80002000 "$work/app.bin" "$work/firmware.hex"
objcopy -I binary -O ihex --change-addresses 0x2000 "$work/app.bin" "$work/app-avrdude.hex"
gcab --create --nopath "$work/pedal.cab" "$work/firmware.hex" "$here/pedal.metainfo.xml" || exit 1
n=$(stat -c %s "$work/app.bin")

# up [random]: the pedal on the bus (again); with "random" its application area holds random bytes.
up() {
  [ -n "$pid" ] && { kill "$pid"; wait "$pid"; }
  [ "${1:-}" = random ] && [ -s "$work/state/flash.bin" ] &&
    head -c $((0x1E000)) /dev/urandom | dd of="$work/state/flash.bin" bs=4096 seek=2 conv=notrunc status=none
  DFUSIM_STATE=$work/state DFUSIM_LOG=$work/log "$build/simulator/dfusim-usbip" >"$work/out" 2>&1 &
  pid=$!
  for _ in $(seq 1 100); do grep -qx ready "$work/out" && break; sleep 0.1; done
  for _ in $(seq 1 50); do lsusb -d 03eb:2ff6 >/dev/null && break; sleep 0.1; done
}
# measure NAME COMMAND...: the command's wall time and transfers; then whether the flash holds the image.
measure() {
  local name=$1 t0 rc=0 ok
  shift
  : >"$work/log"
  t0=$(date +%s%N)
  timeout 120 "$@" >"$work/$name.out" 2>&1 || rc=$?
  printf '%-8s %6d ms %5d transfers, exit %d' "$name" $((($(date +%s%N) - t0) / 1000000)) "$(wc -l <"$work/log")" "$rc"
  up
  "$brakka" at32uc3b0128 dump >"$work/dump.bin" 2>/dev/null
  cmp -s -i 8192:0 -n "$n" "$work/dump.bin" "$work/app.bin" && ok=yes || ok=NO
  echo ", flash holds the image: $ok"
  [ "$rc" = 0 ] || tail -n 5 "$work/$name.out"
}

fwt() {
  timeout 120 env FWUPD_LOCALSTATEDIR="$fw/var" FWUPD_LOCKDIR="$fw/lock" FWUPD_DATADIR_QUIRKS="$fw/none" \
    FWUPD_DATADIR_VENDOR_IDS="$fw/none" LD_PRELOAD="$build/tests/realbus/fwupd/libfwupd_netlink_bind.so" \
    fwupdtool --plugins dfu "$@"
}
up
up random # the memory files exist now
# fwupd's first start makes its history database: not part of an update.
fwt get-devices >/dev/null 2>&1
measure brakka sh -c "'$brakka' at32uc3b0128 erase && '$brakka' at32uc3b0128 flash --suppress-bootloader-mem '$work/firmware.hex'"
up random
# flip2's own erase times out on a bus that is busy in real time (see avrdude-writes in guest.sh).
measure avrdude sh -c "'$brakka' at32uc3b0128 erase && avrdude -C '+$root/tests/avrdude/parts.conf' -c flip2 -p fk-uc3b0128 -D -U 'application:w:$work/app-avrdude.hex:i'"
up random
measure fwupd env FWUPD_LOCALSTATEDIR="$fw/var" FWUPD_LOCKDIR="$fw/lock" FWUPD_DATADIR_QUIRKS="$fw/none" \
  FWUPD_DATADIR_VENDOR_IDS="$fw/none" LD_PRELOAD="$build/tests/realbus/fwupd/libfwupd_netlink_bind.so" \
  fwupdtool --plugins dfu install --no-reboot-check --assume-yes "$work/pedal.cab"
