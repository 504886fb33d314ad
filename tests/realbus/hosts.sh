# The pedal under another vendor's host: fwupd 2.0's DFU plugin (fwupdtool) writes a cabinet of
# the carried firmware and brakka reads it back; brakka writes it and fwupd reads it back. (On
# this front avrdude-writes in guest.sh has avrdude's flip2 write and read back.) Sourced by
# guest.sh once per front, with its helpers defined. fwupd takes only a DFU interface that its
# functional descriptor follows, which FunctionFS cannot carry: the cases run on the USB/IP front.
# fwupdtool keeps its state, caches and lock in the guest's /tmp, and gets one thing preloaded:
# the netlink bind fix of tests/realbus/fwupd/netlink_bind.c.
[ "${front:-gadget}" = usbip ] || return 0

fwupd_files=$here/fwupd
fwupd_built=$build/tests/realbus/fwupd
fw=$work/fwupd

# fwt ARG...: fwupdtool with the DFU plugin alone. Without the system's quirk database and USB
# and PCI id lists, which fwupd would first put into its cache (20 s under the guest's
# emulation): our quirk says all fwupd needs to know about the pedal.
fwt() {
  env FWUPD_LOCALSTATEDIR="$fw/var" FWUPD_LOCKDIR="$fw/lock" FWUPD_DATADIR_QUIRKS="$fw/none" \
    FWUPD_DATADIR_VENDOR_IDS="$fw/none" \
    LD_PRELOAD="$fwupd_built/libfwupd_netlink_bind.so" timeout 120 fwupdtool --plugins dfu "$@"
}
# fwupd_ready: the quirk in fwupd's folder, the application area as one run from 0x80002000
# ($fw/app.bin), and the cabinet of it with our description ($fw/pedal.cab; gcab, in a second
# where fwupdtool build-cabinet takes ten under the emulation).
fwupd_ready() {
  [ -s "$fw/pedal.cab" ] && return 0
  mkdir -p "$fw/var/lib/fwupd/quirks.d" "$fw/lock" "$fw/none"
  cp "$fwupd_files/pedal.quirk" "$fw/var/lib/fwupd/quirks.d/"
  "$fwupd_built/realbus_app_area" "$firmware" "$fw/app.bin" >"$work/case.image" 2>&1 || return 1
  hex "$fw/app.bin" 0x80002000 "$fw/firmware.hex"
  gcab --create --nopath "$fw/pedal.cab" "$fw/firmware.hex" "$fwupd_files/pedal.metainfo.xml" \
    >"$work/case.cabinet" 2>&1
}
# erased FILE OFFSET: every byte of FILE from OFFSET on is 0xFF.
erased() {
  local n=$(($(stat -c %s "$1") - $2))
  [ "$n" -ge 0 ] && cmp -s -i "$2:0" -n "$n" "$1" <(head -c "$n" /dev/zero | tr '\0' '\377')
}
# mark; ... figure TEXT: the wall time and the pedal's transfers since the mark, on stderr (the
# figures of docs/performance.md).
mark() { t0=$(date +%s%N) n0=$(cat "$work/gadget.log" 2>/dev/null | wc -l); }
figure() {
  echo "figure $1: $((($(date +%s%N) - t0) / 1000000)) ms, $(($(wc -l <"$work/gadget.log") - n0)) transfers" >&2
}

# brakka programs the carried firmware, as the updater does (without its own read-back: fwupd
# reads); fwupdtool firmware-dump reads the application area back. It writes a DfuSe file: an 11-byte prefix, a 274-byte target prefix, one element (address,
# size, data: fwupd leaves out the erased end) and a 16-byte suffix.
fwupd_reads() {
  local address length n
  fwupd_ready || { fail_case "the image or the cabinet"; return; }
  n=$(stat -c %s "$fw/app.bin")
  mark
  bk erase && bk flash --suppress-bootloader-mem --suppress-validation "$firmware" || { fail_case "brakka"; return; }
  figure "brakka erase, flash"
  mark
  fwt firmware-dump "$work/dump.dfuse" >"$work/case.fwupd" 2>&1 || { fail_case "fwupdtool firmware-dump"; return; }
  figure "fwupdtool firmware-dump"
  [ "$(head -c 5 "$work/dump.dfuse")" = DfuSe ] || { fail_case "fwupd wrote no DfuSe file"; return; }
  read -r address length < <(od -A n -t u4 -j 285 -N 8 "$work/dump.dfuse")
  tail -c +294 "$work/dump.dfuse" | head -c "$length" >"$work/dump.bin"
  if [ "$address" != $((0x80002000)) ]; then fail_case "the element starts at $address, not at 0x80002000"
  elif [ "$length" -lt "$n" ] || [ "$length" -gt $((0x1E000)) ]; then fail_case "the element holds $length bytes"
  elif ! same "$work/dump.bin" 0 "$n" "$fw/app.bin"; then fail_case "fwupd reads other bytes than brakka wrote"
  elif ! erased "$work/dump.bin" "$n"; then fail_case "fwupd reads data past the firmware"
  else pass; fi
}

# fwupdtool installs the cabinet on a pedal that holds other firmware (random bytes in the whole
# application area): erase, write, start (the pedal leaves the bus). Plugged in again, brakka
# reads the firmware, and erased flash after it.
fwupd_writes() {
  local n
  fwupd_ready || { fail_case "the image or the cabinet"; return; }
  n=$(stat -c %s "$fw/app.bin")
  mark
  fwt install --no-reboot-check --assume-yes "$fw/pedal.cab" >"$work/case.fwupd" 2>&1 ||
    { fail_case "fwupdtool install"; return; }
  figure "fwupdtool install"
  gone 5 || { fail_case "fwupd did not start the pedal"; return; }
  gadget_down && gadget_up || { fail_case "the pedal did not come back"; return; }
  "$brakka" at32uc3b0128 dump >"$work/dump.bin" 2>"$work/case.err" || { fail_case "brakka dump"; return; }
  if ! same "$work/dump.bin" $app "$n" "$fw/app.bin"; then fail_case "brakka reads other bytes than fwupd wrote"
  elif ! erased "$work/dump.bin" $((app + n)); then fail_case "brakka reads data past the firmware"
  else pass; fi
}

if run fwupd-reads; then
  fresh
  gadget_up
  fwupd_reads
fi
if run fwupd-writes; then
  gadget_down
  head -c $((0x1E000)) /dev/urandom | dd of="$state/flash.bin" bs=4096 seek=2 conv=notrunc status=none
  gadget_up
  fwupd_writes
fi
