#!/usr/bin/env bash
# Builds the Debian package from a configured and built tree and checks it as a user meets it:
# its file list and dependencies, lintian, the desktop entry, the manual pages, and a whole pedal
# update by the brakka that the package installs (unpacked into a throwaway root with dpkg -x,
# run against the preloaded simulated pedal).
#
#   scripts/package-check.sh [build-dir]      (default: build/)
#
# One line per check; exits non-zero if any check failed.
set -uo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$repo/build}
if [ ! -f "$build/CPackConfig.cmake" ]; then
  echo "package-check: FAIL no CPackConfig.cmake in $build (configure it first, without FLASHKEEL_SANITIZE)"
  exit 1
fi
build=$(cd "$build" && pwd)

work=$(mktemp -d "${TMPDIR:-/tmp}/package-check.XXXXXX")
trap 'rm -rf "$work"' EXIT

failures=0
pass() { echo "package-check: PASS $*"; }
fail() { echo "package-check: FAIL $*"; failures=$((failures + 1)); }
# Shows the end of a log under a failed check.
show() { sed -e 's/^/    | /' "$1" | tail -n "${2:-20}"; }

finish() {
  if [ "$failures" -eq 0 ]; then
    echo "package-check: all checks passed"
    exit 0
  fi
  echo "package-check: $failures check(s) failed"
  exit 1
}

# cpack builds whatever is out of date first; keep that to two jobs like every other build here.
if cmake --build "$build" -j2 >"$work/build.log" 2>&1; then
  pass "cmake --build -j2: build tree complete"
else
  fail "building $build"; show "$work/build.log"; finish
fi

# --- the package -------------------------------------------------------------------------------
if cpack --config "$build/CPackConfig.cmake" -B "$work/cpack" >"$work/cpack.log" 2>&1; then
  debs=("$work"/cpack/*.deb)
  if [ "${#debs[@]}" -eq 1 ] && [ -f "${debs[0]}" ]; then
    deb=${debs[0]}
    pass "cpack wrote $(basename "$deb")"
  else
    fail "cpack wrote ${#debs[@]} .deb files, expected one"; show "$work/cpack.log"; finish
  fi
else
  fail "cpack"; show "$work/cpack.log"; finish
fi

dpkg-deb -c "$deb" | awk '{ print $NF }' | sed -e 's|^\./|/|' >"$work/contents"
expected=(
  /usr/bin/brakka
  /usr/bin/vornic-updater
  /usr/lib/udev/rules.d/99-flashkeel-dfu.rules
  /usr/share/applications/flashkeel.desktop
  /usr/share/icons/hicolor/scalable/apps/flashkeel.svg
  /usr/share/man/man1/brakka.1.gz
  /usr/share/man/man1/vornic-updater.1.gz
  /usr/share/doc/flashkeel/copyright
  /usr/share/doc/flashkeel/changelog.Debian.gz
)
missing=()
for path in "${expected[@]}"; do
  grep -qxF "$path" "$work/contents" || missing+=("$path")
done
if [ "${#missing[@]}" -eq 0 ]; then
  pass "package holds the ${#expected[@]} expected files"
else
  fail "package lacks: ${missing[*]}"
fi

# Run-time dependencies come from dpkg-shlibdeps; libusb must be among them or brakka cannot start.
depends=$(dpkg-deb -f "$deb" Depends)
if grep -q 'libusb-0\.1-4' <<<"$depends" && grep -q 'libc6' <<<"$depends"; then
  pass "dependencies found by dpkg-shlibdeps: $depends"
else
  fail "dependencies lack libusb-0.1-4 or libc6: '$depends'"
fi

# --- lintian -----------------------------------------------------------------------------------
lintian --tag-display-limit 0 "$deb" >"$work/lintian.log" 2>&1
errors=$(grep -c '^E: ' "$work/lintian.log")
warnings=$(grep -c '^W: ' "$work/lintian.log")
if [ "$errors" -eq 0 ] && ! grep -q '^internal error\|^Unknown option' "$work/lintian.log"; then
  pass "lintian: no errors ($warnings warnings)"
else
  fail "lintian: $errors errors"
fi
grep -v "^running with root privileges" "$work/lintian.log" >"$work/lintian.shown"
[ -s "$work/lintian.shown" ] && show "$work/lintian.shown" 40

# --- what the package installs -----------------------------------------------------------------
root=$work/root
mkdir -p "$root"
if dpkg -x "$deb" "$root"; then
  pass "unpacked into a throwaway root with dpkg -x"
else
  fail "dpkg -x"; finish
fi

desktop=$root/usr/share/applications/flashkeel.desktop
if [ -f "$desktop" ]; then
  if desktop-file-validate "$desktop" >"$work/desktop.log" 2>&1 && [ ! -s "$work/desktop.log" ]; then
    pass "desktop-file-validate: flashkeel.desktop is clean"
  else
    fail "desktop-file-validate flashkeel.desktop"; show "$work/desktop.log"
  fi
  # The menu entry must start a program and show an icon that the package itself installs.
  exec_name=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop")
  icon_name=$(sed -n 's/^Icon=//p' "$desktop")
  if [ -n "$exec_name" ] && [ -x "$root/usr/bin/$exec_name" ] &&
     [ -f "$root/usr/share/icons/hicolor/scalable/apps/$icon_name.svg" ]; then
    pass "menu entry starts /usr/bin/$exec_name with icon $icon_name.svg, both in the package"
  else
    fail "menu entry Exec='$exec_name' Icon='$icon_name' do not match the package's files"
  fi
fi

for page in "$root"/usr/share/man/man1/*.1.gz; do
  [ -f "$page" ] || continue
  name=$(basename "$page")
  if LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 \
       man --warnings -E UTF-8 -l -Tutf8 -Z "$page" >/dev/null 2>"$work/man.log" &&
     [ ! -s "$work/man.log" ] &&
     zcat "$page" | groff -man -ww -z 2>>"$work/man.log" && [ ! -s "$work/man.log" ]; then
    pass "man --warnings and groff -ww: $name renders without warnings"
  else
    fail "manual page $name"; show "$work/man.log"
  fi
done

# The maintainer scripts reload udev's rules and re-apply them to Atmel devices where udev runs,
# and do nothing where it does not (a chroot). They run against a stand-in udevadm that logs its
# calls and fails, since a package must install even then; in a private mount namespace with a /run
# of their own, so that the udev of the machine running the checks is never touched.
dpkg-deb -e "$deb" "$work/control"
mkdir -p "$work/fakebin"
printf '#!/bin/sh\necho "udevadm $*" >>"%s"\nexit 1\n' "$work/udevadm.calls" >"$work/fakebin/udevadm"
chmod +x "$work/fakebin/udevadm"
maint() {  # maint <udev running: 0|1> <script> <argument>; the udevadm calls go to udevadm.calls
  : >"$work/udevadm.calls"
  unshare -m sh -c 'mount -t tmpfs tmpfs /run || exit 99
    if [ "$1" -eq 1 ]; then
      mkdir /run/udev && perl -MIO::Socket::UNIX \
        -e "IO::Socket::UNIX->new(Type => SOCK_STREAM(), Local => shift, Listen => 1) or die" \
        /run/udev/control || exit 99
    fi
    PATH="$2:$PATH" sh "$3" "$4"' maint "$1" "$work/fakebin" "$work/control/$2" "$3" >"$work/script.log" 2>&1
}
reload_and_trigger=$'udevadm control --reload-rules\nudevadm trigger --subsystem-match=usb --attr-match=idVendor=03eb'
if ! unshare -m true 2>/dev/null; then
  for script in postinst postrm; do
    sh -n "$work/control/$script" || fail "$script has a syntax error"
  done
  echo "package-check: SKIP maintainer scripts not run: no private mount namespace (needs root)"
else
  scripts_ok=1
  for case in "1 postinst configure do" "1 postrm remove do" "1 postrm purge do" "1 postrm upgrade skip" \
              "0 postinst configure skip" "0 postrm remove skip"; do
    read -r udev script arg want <<<"$case"
    maint "$udev" "$script" "$arg"
    status=$?
    calls=$(cat "$work/udevadm.calls")
    [ "$want" = do ] && expected_calls=$reload_and_trigger || expected_calls=
    if [ "$status" -ne 0 ] || [ "$calls" != "$expected_calls" ]; then
      fail "$script $arg with udev $([ "$udev" -eq 1 ] && echo running || echo absent): exit $status, udevadm calls: ${calls:-none}"
      show "$work/script.log"; scripts_ok=0
    fi
  done
  [ "$scripts_ok" -eq 1 ] &&
    pass "postinst/postrm reload udev and re-trigger Atmel devices when udev runs, skip it when not, succeed when udevadm fails"
fi

# --- a whole update by the installed brakka against the simulated pedal ------------------------
brakka=$root/usr/bin/brakka
sim=$build/simulator/libdfusim.so
firmware=$repo/source/application/firmware/KestrinFirmware.hex
if [ ! -x "$brakka" ] || [ ! -f "$sim" ] || [ ! -f "$firmware" ]; then
  fail "need the installed brakka, $sim and $firmware"; finish
fi

# The usage text that brakka prints lists its targets; the manual page must name every one.
"$brakka" >/dev/null 2>"$work/usage.log"
status=$?
targets=$(sed -n '/^targets:$/,/^global-options/p' "$work/usage.log" | sed -n 's/^        \([^ ]*\)$/\1/p')
missing=()
zcat "$root/usr/share/man/man1/brakka.1.gz" | sed 's/\\-/-/g' >"$work/brakka.1"
for t in $targets; do
  grep -qw -- "$t" "$work/brakka.1" || missing+=("$t")
done
if [ "$status" -eq 1 ] && [ "$(wc -w <<<"$targets")" -eq 54 ] && [ "${#missing[@]}" -eq 0 ]; then
  pass "installed brakka with no arguments: exit 1, 54 targets, all named in brakka(1)"
else
  fail "brakka with no arguments: exit $status, $(wc -w <<<"$targets") targets, not in brakka(1): ${missing[*]:-none}"
fi

export DFUSIM_STATE=$work/pedal DFUSIM_TARGET=at32uc3b0128
unset DFUSIM_FAULTS DFUSIM_LOG DFUSIM_DEVICES DFUSIM_START_STATE DFUSIM_WRITE_PROTECT DFUSIM_READ_PROTECT
mkdir -p "$DFUSIM_STATE"
run() {  # run <log> brakka-arguments...
  local log=$1; shift
  LD_PRELOAD=$sim "$brakka" "$@" >"$work/$log.out" 2>"$work/$log.err"
}

boot_size=8192                 # the at32uc3b0128 bootloader: the first 8 KiB of the flash
flash_base=$((0x80000000))     # bus address of the first flash byte

# A first call creates the pedal's memories; then fill its application area with old firmware
# (0x55) so that the check below sees what erase and flash really wrote.
if run first at32uc3b0128 get bootloader-version && [ -f "$DFUSIM_STATE/flash.bin" ]; then
  flash_size=$(stat -c %s "$DFUSIM_STATE/flash.bin")
  head -c "$boot_size" "$DFUSIM_STATE/flash.bin" >"$work/boot.before"
  { cat "$work/boot.before"; head -c $((flash_size - boot_size)) /dev/zero | tr '\0' '\125'; } \
    >"$work/old.bin"
  mv "$work/old.bin" "$DFUSIM_STATE/flash.bin"
  pass "simulated pedal ready ($flash_size bytes of flash, old firmware in place)"
else
  fail "brakka get bootloader-version against the simulated pedal"; show "$work/first.err"; finish
fi

step() {  # step <words shown> brakka-arguments...
  local shown=$1 status; shift
  if run step at32uc3b0128 "$@"; then
    pass "brakka at32uc3b0128 $shown: exit 0"
  else
    status=$?
    fail "brakka at32uc3b0128 $shown: exit $status"; show "$work/step.err"
    return 1
  fi
}
update_ok=1
step "erase" erase &&
  step "flash --suppress-bootloader-mem $(basename "$firmware")" flash --suppress-bootloader-mem "$firmware" &&
  step "start" start || update_ok=0

if [ "$update_ok" -eq 1 ]; then
  # What the HEX file means for the flash: its sections within the flash, gaps erased (0xFF).
  # Data below the flash (RAM addresses) and above it (the user page) is not flash content.
  sections=()
  lowest=
  while read -r _ name _ _ lma _; do
    addr=$((0x$lma))
    if [ "$addr" -ge "$flash_base" ] && [ "$addr" -lt $((flash_base + flash_size)) ]; then
      sections+=(-j "$name")
      if [ -z "$lowest" ] || [ "$addr" -lt "$lowest" ]; then lowest=$addr; fi
    fi
  done < <(objdump -h -I ihex "$firmware" | grep -E '^ +[0-9]+ ')
  if [ -z "$lowest" ] ||
     ! objcopy -I ihex -O binary --gap-fill 0xff --pad-to $((flash_base + flash_size)) \
         "${sections[@]}" "$firmware" "$work/hex.bin"; then
    fail "objcopy found no flash data in $(basename "$firmware")"
  else
    { head -c $((lowest - flash_base)) /dev/zero | tr '\0' '\377'; cat "$work/hex.bin"; } >"$work/expected.bin"
    if cmp -s -i "$boot_size" "$work/expected.bin" "$DFUSIM_STATE/flash.bin" &&
       [ "$(stat -c %s "$work/expected.bin")" -eq "$flash_size" ]; then
      pass "simulated flash holds $(basename "$firmware") from 0x$(printf %x $((flash_base + boot_size))) on, the rest erased"
    else
      fail "simulated flash differs from $(basename "$firmware"): $(cmp -i "$boot_size" "$work/expected.bin" "$DFUSIM_STATE/flash.bin" 2>&1 | head -1)"
    fi
  fi
  if head -c "$boot_size" "$DFUSIM_STATE/flash.bin" | cmp -s - "$work/boot.before"; then
    pass "bootloader area untouched"
  else
    fail "bootloader area changed by the update"
  fi
fi

finish
