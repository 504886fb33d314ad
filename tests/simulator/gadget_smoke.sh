#!/bin/sh
# dfusim-gadget on a real bus: run as root where a USB device controller exists (the usb-vm.sh
# guest), with the build tree as $1. Binds the simulated pedal, programs it with brakka through
# the kernel's usbcore and the system's libusb 0.1, checks the memory files byte for byte, the
# start command, a clean SIGTERM, and the leftovers of a killed gadget.
set -u
. "$(dirname "$0")/../support/test-lib.sh"
test_name=gadget_smoke
build=${1:?usage: gadget_smoke.sh BUILD_DIR}
gadget=$build/simulator/dfusim-gadget
brakka=$build/dfu_windows/brakka
work=$(mktemp -d)
# On the way out of a failed check: the gadget must not stay bound.
diagnose() {
  if [ -n "${pid:-}" ]; then kill -TERM "$pid" 2>/dev/null; fi
}

# Bad arguments and an unknown controller: one line, exit 1.
"$gadget" --bogus >/dev/null 2>"$work/err" && die "--bogus accepted"
[ "$(wc -l <"$work/err")" -eq 1 ] || die "--bogus: expected one line, got: $(cat "$work/err")"
"$gadget" --udc no-such-udc >/dev/null 2>"$work/err"
[ $? -eq 1 ] && grep -q "no-such-udc" "$work/err" || die "--udc no-such-udc: $(cat "$work/err")"

start_gadget() {
  : >"$work/out"
  "$gadget" >"$work/out" 2>"$work/gadget.err" &
  pid=$!
  i=0
  until grep -qx ready "$work/out"; do
    i=$((i + 1))
    [ $i -le 100 ] && kill -0 "$pid" 2>/dev/null || die "no 'ready' within 10 s: $(cat "$work/gadget.err")"
    sleep 0.1
  done
}

export DFUSIM_STATE=$work/state DFUSIM_LOG=$work/transfers.log
# A gadget killed outright leaves its configfs tree behind; the next one clears it.
start_gadget
killed=$pid
kill -KILL "$killed"
wait "$killed" 2>/dev/null
start_gadget
[ -e /sys/kernel/config/usb_gadget/dfusim-$killed ] && die "the killed gadget's tree is still there"
# The kernel enumerates it as the pedal's bootloader.
i=0
until grep -qx 2ff6 /sys/bus/usb/devices/*/idProduct 2>/dev/null; do
  i=$((i + 1))
  [ $i -le 50 ] || die "03eb:2ff6 did not enumerate"
  sleep 0.1
done
grep -qx 03eb /sys/bus/usb/devices/*/idVendor || die "vendor 03eb not on the bus"

[ "$("$brakka" at32uc3b0128 get bootloader-version --quiet)" = "0x10" ] ||
  "$brakka" at32uc3b0128 get bootloader-version | grep -q "0x10" || die "bootloader version"
"$brakka" at32uc3b0128 erase --quiet || die "erase"
# 4 KB of random bytes at the start of the application area (0x2000), as Intel HEX.
head -c 4096 /dev/urandom >"$work/image.bin"
python3 - "$work/image.bin" "$work/image.hex" <<'PY' || die "cannot write the HEX file"
import sys
data = open(sys.argv[1], "rb").read()
with open(sys.argv[2], "w") as out:
    for at in range(0, len(data), 16):
        chunk = data[at:at + 16]
        addr = 0x2000 + at
        rec = bytes([len(chunk), addr >> 8, addr & 0xFF, 0]) + chunk
        out.write(":" + rec.hex().upper() + "%02X\n" % (-sum(rec) & 0xFF))
    out.write(":00000001FF\n")
PY
"$brakka" at32uc3b0128 flash --quiet "$work/image.hex" || die "flash"

# start: the chip leaves the bus.
"$brakka" at32uc3b0128 start --quiet || die "start"
i=0
while grep -qx 2ff6 /sys/bus/usb/devices/*/idProduct 2>/dev/null; do
  i=$((i + 1))
  [ $i -le 50 ] || die "still on the bus after start"
  sleep 0.1
done

kill -TERM "$pid"
wait "$pid"
status=$?
pid=
[ $status -eq 0 ] || die "SIGTERM: exit $status"
ls /sys/kernel/config/usb_gadget | grep -q dfusim && die "configfs tree left behind"
cmp -n 4096 -i 0x2000:0 "$work/state/flash.bin" "$work/image.bin" || die "flash.bin differs from the image"
[ -s "$work/transfers.log" ] || die "no transfer log"
echo "gadget_smoke: passed ($(wc -l <"$work/transfers.log") transfers)"
rm -rf "$work"
