#!/usr/bin/env bash
# The real-bus cases, run as root inside the usb-vm guest: the simulated pedal on each front that
# puts it on a real bus (dfusim-gadget on the guest's dummy_hcd, dfusim-usbip on its vhci_hcd),
# and brakka, avrdude and the updater reaching it through usbfs with the system's libusb 0.1.
# Nothing is preloaded.
#   guest.sh BUILD_DIR [CASE...]       CASE: a name (on every front) or FRONT.NAME
# REALBUS_FRONTS chooses the fronts (default "gadget usbip"). Prints "PASS FRONT.NAME" or
# "FAIL FRONT.NAME: why" per case; the details of a failure go to stderr. Cases of other hosts
# live in hosts.sh beside this file, sourced once per front with these helpers defined.
set -uo pipefail

build=$(cd "$1" && pwd)
shift
only=" $* "
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
unset LD_PRELOAD

brakka=$build/dfu_windows/brakka
probe=$build/tests/realbus/realbus_usbprobe
updater=$build/source/application/vornic-updater
flash_check=$build/tests/app/flash-check
firmware=$root/source/application/firmware/KestrinFirmware.hex
gadget=$(find "$build/simulator" -name dfusim-gadget -type f -perm -u+x 2>/dev/null | head -n 1)
usbip=$build/simulator/dfusim-usbip
fronts=${REALBUS_FRONTS:-gadget usbip}
front=gadget
nobody=(setpriv --reuid=65534 --regid=65534 --clear-groups)

work=$(mktemp -d /tmp/realbus.XXXXXX)
chmod 755 "$work"
state=$work/state
gpid=
current=

# A case's result is a line realbus-test.sh reads ("PASS name", "FAIL name: why"), not the
# scripts' fail/die of tests/support/test-lib.sh.
pass() { echo "PASS $current"; echo "$current: $((SECONDS - began)) s" >&2; }
fail_case() {
  echo "FAIL $current: $*"
  {
    echo "--- $current: $*"
    for f in "$work"/case.*; do [ -s "$f" ] && { echo "-- ${f##*/}"; tail -n 15 "$f"; }; done
    [ -s "$work/gadget.err" ] && { echo "-- $front"; tail -n 10 "$work/gadget.err"; }
  } >&2
  return 1
}
# The cases and the fronts they run on: every case on the gadget; on USB/IP those where the
# front does something of its own (resets, leaving the bus, an unplug, claims, a host that
# gives up on a busy chip), and not these, which only repeat what the host does or what the
# workshop and soak cases check on USB/IP already (erase, flash, read-back, the memory files),
# left out for the stage's time. Named as FRONT.NAME they run there too.
usbip_leaves_out=" list erase-flash-dump get setfuse-getfuse flash-user-dump-user memory-files firmware device \
  wait access-denied access-granted avrdude-verifies updater "
# run NAME: whether the case is wanted on this front (all when none were named)
run() {
  current=$front.$1
  began=$SECONDS
  rm -f "$work"/case.*
  [[ $only == *" $front.$1 "* ]] && return 0
  [ "$front" = usbip ] && [[ $usbip_leaves_out == *" $1 "* ]] && return 1
  [ "$only" = "  " ] || [[ $only == *" $1 "* ]]
}

# The pedal's bootloader on the bus: its name as brakka and libusb give it (001:002), or empty.
pedal() { "$probe" list | awk '$2 == "03eb:2ff6" { sub("/", ":", $1); print $1; exit }'; }
node() { echo "/dev/bus/usb/${1%%:*}/${1##*:}"; }

# gadget_up [VAR=VALUE...]: puts the simulated pedal on the bus through the current front,
# waits until usbfs has it.
gadget_up() {
  gadget_down  # one pedal at a time, whichever cases ran before
  local program=$gadget
  [ "$front" = usbip ] && program=$usbip
  env DFUSIM_TARGET=at32uc3b0128 DFUSIM_STATE="$state" DFUSIM_LOG="$work/gadget.log" "$@" \
    "$program" >"$work/gadget.out" 2>"$work/gadget.err" &
  gpid=$!
  local i
  for i in $(seq 1 100); do
    grep -qx ready "$work/gadget.out" && break
    kill -0 "$gpid" 2>/dev/null || { gpid=; return 1; }
    sleep 0.1
  done
  for i in $(seq 1 50); do
    [ -n "$(pedal)" ] && return 0
    sleep 0.1
  done
  return 1
}
# gadget_down: SIGTERM (unplug, save the memories); fails unless it exits 0 within 10 s.
gadget_down() {
  [ -n "$gpid" ] || return 0
  kill -TERM "$gpid" 2>/dev/null
  local i rc=0
  for i in $(seq 1 100); do
    kill -0 "$gpid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$gpid" 2>/dev/null; then
    kill -KILL "$gpid"
    rc=1
  fi
  wait "$gpid" || rc=$?
  gpid=
  return $rc
}
gone() {  # gone SECONDS: the pedal leaves the bus within that time
  local i
  for i in $(seq 1 $(($1 * 10))); do
    [ -z "$(pedal)" ] && return 0
    sleep 0.1
  done
  return 1
}
fresh() { gadget_down; rm -rf "$state"; mkdir -p "$state"; }

bk() { timeout 120 "$brakka" at32uc3b0128 "$@" >"$work/case.out" 2>"$work/case.err"; }
range() { tail -c +$(($2 + 1)) "$1" | head -c "$3"; }
# same FILE OFFSET SIZE OTHER: SIZE bytes of FILE from OFFSET are OTHER's first SIZE bytes. (A
# pipe from range into cmp fails now and then under pipefail: head ends before tail is done.)
same() { cmp -s -i "$2:0" -n "$3" "$1" "$4"; }
# hex FILE.bin ADDRESS FILE.hex
hex() { objcopy -I binary -O ihex --change-addresses "$2" "$1" "$3"; }

cleanup() {
  gadget_down
  [ -n "${xvfb_pid:-}" ] && kill "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

missing=
for f in "$brakka" "$probe" "$gadget" "$usbip"; do [ -x "$f" ] || missing+=" ${f:-dfusim-gadget}"; done
if [ -n "$missing" ]; then
  current=setup
  fail_case "not built:$missing"
  exit 1
fi

size=102400
app=0x2000
head -c $size /dev/urandom >"$work/image.bin"
hex "$work/image.bin" $((0x80000000 + app)) "$work/image.hex"
hex "$work/image.bin" $app "$work/image-avrdude.hex"
head -c 64 /dev/urandom >"$work/user.bin"
hex "$work/user.bin" 0x80800000 "$work/user.hex"

# The cases on the current front; the memories start fresh.
front_cases() {
  fresh
  if ! gadget_up; then
    current=$front.setup
    fail_case "the pedal did not come up"
    return 0
  fi

  if run usbfs-answers; then
    "$probe" reset 03eb 2ff6 >"$work/case.out" 2>&1
    if diff -u "$here/expect-reset.txt" "$work/case.out" >"$work/case.diff"; then pass; else fail_case "usbfs answered otherwise"; fi
  fi

  if run list; then
    name=$(pedal)
    "$brakka" --list >"$work/case.out" 2>"$work/case.err"
    if grep -q "^$name 03eb:2ff6 .*at32uc3b0128" "$work/case.out"; then pass; else fail_case "no line for $name"; fi
  fi

  if run erase-flash-dump; then
    if ! bk erase; then fail_case "erase"
    elif ! bk flash --suppress-bootloader-mem "$work/image.hex"; then fail_case "flash"
    elif ! "$brakka" at32uc3b0128 dump >"$work/dump.bin" 2>"$work/case.err"; then fail_case "dump"
    elif ! same "$work/dump.bin" $app $size "$work/image.bin"; then fail_case "dump differs from the image"
    else pass; fi
  fi

  if run get; then
    if bk get bootloader-version --quiet && grep -q '^0x10\b' "$work/case.out"; then pass; else fail_case "get"; fi
  fi

  if run setfuse-getfuse; then
    if ! bk setfuse ISP_IO_COND_EN 0; then fail_case "setfuse"
    elif ! bk getfuse ISP_IO_COND_EN --quiet || [ $(($(awk '{ print $1; exit }' "$work/case.out"))) != 0 ]; then fail_case "getfuse reads $(cat "$work/case.out")"
    else pass; fi
  fi

  if run flash-user-dump-user; then
    if ! bk flash-user "$work/user.hex"; then fail_case "flash-user"
    elif ! "$brakka" at32uc3b0128 dump-user >"$work/dump-user.bin" 2>"$work/case.err"; then fail_case "dump-user"
    elif ! head -c 64 "$work/dump-user.bin" | cmp -s - "$work/user.bin"; then fail_case "dump-user differs"
    else pass; fi
  fi

  # What the hosts read must be what the gadget keeps in its memory files.
  if run memory-files; then
    if ! gadget_down; then fail_case "the gadget did not end cleanly on SIGTERM"
    elif ! cmp -s <(range "$state/flash.bin" $app $((0x20000 - app))) <(range "$work/dump.bin" $app $((0x20000 - app))); then
      fail_case "flash.bin differs from brakka's dump"
    elif ! head -c 64 "$state/user.bin" | cmp -s - "$work/user.bin"; then fail_case "user.bin differs"
    elif ! gadget_up || ! bk getfuse ISP_IO_COND_EN --quiet || [ $(($(awk '{ print $1; exit }' "$work/case.out"))) != 0 ]; then
      fail_case "the fuse did not keep its value across a restart"
    else pass; fi
  fi

  if run firmware; then
    if ! bk erase || ! bk flash --suppress-bootloader-mem "$firmware"; then fail_case "brakka"
    elif ! gadget_down; then fail_case "gadget"
    elif [ -x "$flash_check" ] && ! "$flash_check" "$firmware" "$state/flash.bin" >"$work/case.check" 2>&1; then
      fail_case "flash.bin does not hold the firmware"
    else pass; fi
  fi

  if run start; then
    gadget_up
    if ! bk start; then fail_case "start"
    elif ! gone 3; then fail_case "the bootloader is still on the bus"
    else pass; fi
    gadget_down
  fi

  if run reset; then
    gadget_up
    if ! bk reset; then fail_case "reset"
    elif ! gone 3; then fail_case "the bootloader is still on the bus"
    else pass; fi
    gadget_down
  fi

  if run device; then
    gadget_up
    name=$(pedal)
    rc=0
    bk get ID1 --device "${name%%:*}:127" || rc=$?
    if ! bk get ID1 --device "$name"; then fail_case "--device $name"
    elif [ $rc != 2 ]; then fail_case "--device ${name%%:*}:127 (not there): exit code $rc, not 2"
    else pass; fi
  fi

  # A pedal in appDETACH asks for a reset: the engine resets it and looks again.
  if run appdetach; then
    gadget_down
    gadget_up DFUSIM_START_STATE=appDETACH
    if bk get ID1; then pass; else fail_case "discovery from appDETACH"; fi
  fi

  # The same with --device: the kernel keeps the number through the reset.
  if run appdetach-device; then
    gadget_down
    gadget_up DFUSIM_START_STATE=appDETACH
    name=$(pedal)
    if bk get ID1 --device "$name"; then pass; else fail_case "the engine lost $name after resetting it"; fi
  fi

  # By the port it sits in: --list --ports names it as sysfs does, and --device PORT follows it
  # through the engine's reset, where it comes back under a new number.
  if run ports; then
    gadget_down
    gadget_up DFUSIM_START_STATE=appDETACH
    name=$(pedal)
    port=$(timeout 20 "$brakka" --list --ports 2>/dev/null | awk -v n="$name" '$2 == n { print $1; exit }')
    if [ -z "$port" ] || [ "$port" = - ]; then fail_case "--list --ports names no port for $name"
    elif [ ! -e "/sys/bus/usb/devices/$port" ]; then fail_case "--list --ports says $port, not a port sysfs knows"
    elif ! bk get ID1 --device "$port"; then fail_case "--device $port"
    elif [ "$(pedal)" = "$name" ]; then fail_case "the pedal kept its number $name through the reset"
    elif ! bk get ID1 --device "$port"; then fail_case "--device $port after the reset"
    else pass; fi
  fi
  gadget_down

  if run wait; then
    start=$SECONDS
    "$brakka" at32uc3b0128 get ID1 --wait=30 >"$work/case.out" 2>"$work/case.err" &
    bpid=$!
    sleep 3
    gadget_up
    rc=0
    wait $bpid || rc=$?
    if [ $rc != 0 ]; then fail_case "brakka --wait exited with $rc"
    elif [ $((SECONDS - start)) -lt 3 ]; then fail_case "brakka ended before the pedal came"
    else pass; fi
  fi

  if run access-denied; then
    [ -n "$gpid" ] || gadget_up  # the cases before may have been left out
    chmod 0664 "$(node "$(pedal)")"
    rc=0
    "${nobody[@]}" "$brakka" at32uc3b0128 get ID1 >"$work/case.out" 2>"$work/case.err" || rc=$?
    if [ $rc != 2 ]; then fail_case "exit code $rc, not 2"
    elif ! grep -q "was denied" "$work/case.err"; then fail_case "no access-denied message"
    else pass; fi
  fi

  if run access-granted; then
    chmod 0666 "$(node "$(pedal)")"
    if ! "${nobody[@]}" "$brakka" at32uc3b0128 erase >"$work/case.out" 2>"$work/case.err"; then fail_case "erase as nobody"
    elif ! "${nobody[@]}" "$brakka" at32uc3b0128 flash --suppress-bootloader-mem "$work/image.hex" \
           >"$work/case.out" 2>"$work/case.err"; then fail_case "flash as nobody"
    else pass; fi
  fi

  if run unplug; then
    [ -n "$gpid" ] || gadget_up  # the cases before may have been left out
    bk erase
    : >"$work/gadget.log"
    start=$SECONDS
    "$brakka" at32uc3b0128 flash --suppress-bootloader-mem "$firmware" >"$work/case.out" 2>"$work/case.err" &
    bpid=$!
    for _ in $(seq 1 100); do
      [ "$(wc -l <"$work/gadget.log")" -ge 40 ] && break
      sleep 0.05
    done
    kill -KILL "$gpid"
    wait "$gpid" 2>/dev/null
    gpid=
    # The controller is still bound to a gadget whose program died: unbind it as a user would pull
    # it. (Over USB/IP the process's end of the connection closed with it: that was the unplug.)
    for g in /sys/kernel/config/usb_gadget/*/UDC; do [ -s "$g" ] && echo "" >"$g" 2>/dev/null; done
    rc=0
    for _ in $(seq 1 600); do
      kill -0 $bpid 2>/dev/null || break
      sleep 0.1
    done
    if kill -0 $bpid 2>/dev/null; then
      kill -KILL $bpid
      fail_case "brakka still running $((SECONDS - start)) s after the unplug"
    else
      wait $bpid || rc=$?
      if [ $rc = 0 ]; then fail_case "brakka reported success for a flash cut off"
      elif ! gadget_up; then fail_case "the pedal did not come back"
      elif ! bk erase || ! bk flash --suppress-bootloader-mem "$firmware"; then fail_case "the update after plugging in again"
      else pass; fi
    fi
  fi

  if run avrdude-writes; then
    gadget_down; gadget_up
    # brakka erases, avrdude writes (-D: no erase of its own). avrdude's flip2 sends its next
    # request at once after an erase whose status asks for 1.2 s, with a 200 ms time-out per
    # request; the gadget is busy for that time in real time, so avrdude's own erase times out.
    if ! bk erase; then fail_case "brakka erase"
    elif ! timeout 60 avrdude -C "+$root/tests/avrdude/parts.conf" -c flip2 -p fk-uc3b0128 -D \
         -U "application:w:$work/image-avrdude.hex:i" >"$work/case.avrdude" 2>&1; then fail_case "avrdude write"
    elif ! "$brakka" at32uc3b0128 dump >"$work/dump.bin" 2>"$work/case.err"; then fail_case "brakka dump"
    elif ! same "$work/dump.bin" $app $size "$work/image.bin"; then fail_case "brakka reads back something else"
    else pass; fi
  fi

  if run avrdude-verifies; then
    head -c $size /dev/urandom >"$work/image2.bin"
    hex "$work/image2.bin" $((0x80000000 + app)) "$work/image2.hex"
    hex "$work/image2.bin" $app "$work/image2-avrdude.hex"
    if ! bk erase || ! bk flash --suppress-bootloader-mem "$work/image2.hex"; then fail_case "brakka"
    elif ! timeout 60 avrdude -C "+$root/tests/avrdude/parts.conf" -c flip2 -p fk-uc3b0128 \
           -U "application:v:$work/image2-avrdude.hex:i" >"$work/case.avrdude" 2>&1; then fail_case "avrdude verify"
    elif timeout 60 avrdude -C "+$root/tests/avrdude/parts.conf" -c flip2 -p fk-uc3b0128 \
           -U "application:v:$work/image-avrdude.hex:i" >"$work/case.avrdude2" 2>&1; then fail_case "avrdude verified another image"
    else pass; fi
  fi

  if run updater; then
    fresh
    gadget_up
    xvfb_pid=
    Xvfb :42 -screen 0 1024x768x24 -nolisten tcp >"$work/case.xvfb" 2>&1 &
    xvfb_pid=$!
    export DISPLAY=:42
    for _ in $(seq 1 100); do [ -e /tmp/.X11-unix/X42 ] && break; sleep 0.1; done
    "$updater" >"$work/case.app" 2>&1 &
    app_pid=$!
    # The window's title and where its button is, as the build wrote them from the window's code.
    # shellcheck source=/dev/null
    . "$(dirname "$updater")/updater-window.env"
    wid=$(timeout 60 xdotool search --sync --onlyvisible --name "$TITLE_REGEX" | head -n 1)
    if [ -z "$wid" ]; then
      fail_case "no updater window"
    else
      for _ in $(seq 1 50); do
        eval "$(xdotool getwindowgeometry --shell "$wid")"
        [ "$WIDTH" = "$WINDOW_WIDTH" ] && [ "$HEIGHT" = "$WINDOW_HEIGHT" ] && break
        sleep 0.1
      done
      : >"$work/gadget.log"
      xdotool mousemove --window "$wid" "$BUTTON_X" "$BUTTON_Y" click 1
      # Done when the pedal's flash file holds the firmware and the pedal has been quiet for two
      # seconds (the start comes after the flash); a pause alone may be a busy machine.
      last=-1
      deadline=$((SECONDS + 120))
      while [ $SECONDS -lt $deadline ]; do
        sleep 2
        n=$(wc -l <"$work/gadget.log")
        [ "$n" -gt 100 ] && [ "$n" = "$last" ] \
          && "$flash_check" "$firmware" "$state/flash.bin" >/dev/null 2>&1 && break
        last=$n
      done
      kill "$app_pid" 2>/dev/null
      wait "$app_pid" 2>/dev/null
      if ! gadget_down; then fail_case "gadget"
      elif ! "$flash_check" "$firmware" "$state/flash.bin" >"$work/case.check" 2>&1; then fail_case "flash.bin does not hold the firmware"
      else pass; fi
    fi
    kill "$xvfb_pid" 2>/dev/null
    wait "$xvfb_pid" 2>/dev/null
    xvfb_pid=
  fi
  gadget_down
}

# The cases only USB/IP can carry: several pedals, the functional descriptor, a TCP client.
# shellcheck source=usbip-cases.sh
. "$here/usbip-cases.sh"

for front in $fronts; do
  front_cases
  [ "$front" = usbip ] && usbip_cases
  # shellcheck source=/dev/null
  [ -f "$here/hosts.sh" ] && . "$here/hosts.sh"
  gadget_down
done
exit 0
