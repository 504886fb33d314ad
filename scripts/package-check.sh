#!/usr/bin/env bash
# Builds the two Debian packages (brakka: the programmer and the udev rule; flashkeel: the updater,
# which depends on brakka) from a configured and built tree and checks them as a user meets them:
# their file lists and dependencies, lintian, the desktop entry, the manual pages, and a whole
# pedal update by the brakka that its package alone installs (unpacked into a throwaway root with
# dpkg -x, run against the preloaded simulated pedal).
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

passes=0
failures=0
pass() { echo "package-check: PASS $*"; passes=$((passes + 1)); }
# fail: a check failed, counted in $failures (tests/support/test-lib.sh).
. "$repo/tests/support/test-lib.sh"
test_name=package-check
# Shows the end of a log under a failed check.
show() { sed -e 's/^/    | /' "$1" | tail -n "${2:-20}"; }

finish() {
  echo "package-check: $passes passed, $failures failed"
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

# --- the packages ------------------------------------------------------------------------------
if cpack --config "$build/CPackConfig.cmake" -B "$work/cpack" >"$work/cpack.log" 2>&1; then
  brakka_debs=("$work"/cpack/brakka_*.deb)
  flashkeel_debs=("$work"/cpack/flashkeel_*.deb)
  all_debs=("$work"/cpack/*.deb)
  if [ "${#all_debs[@]}" -eq 2 ] && [ -f "${brakka_debs[0]}" ] && [ -f "${flashkeel_debs[0]}" ]; then
    brakka_deb=${brakka_debs[0]} flashkeel_deb=${flashkeel_debs[0]}
    pass "cpack wrote $(basename "$brakka_deb") and $(basename "$flashkeel_deb")"
  else
    fail "cpack wrote ${all_debs[*]##*/}, expected a brakka and a flashkeel package"; show "$work/cpack.log"; finish
  fi
else
  fail "cpack"; show "$work/cpack.log"; finish
fi

# contents <deb> <expected path>...: the package holds exactly these files.
contents() {
  local deb=$1 name; shift
  name=$(dpkg-deb -f "$deb" Package)
  dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $NF }' | sed -e 's|^\./|/|' | sort >"$work/$name.contents"
  printf '%s\n' "$@" | sort >"$work/$name.expected"
  if cmp -s "$work/$name.contents" "$work/$name.expected"; then
    pass "$name holds the $# expected files"
  else
    fail "$name: files differ (< in the package, > expected)"
    diff "$work/$name.contents" "$work/$name.expected" | grep '^[<>]' | sed -e 's/^/    | /'
  fi
}
contents "$brakka_deb" \
  /usr/bin/brakka \
  /usr/lib/udev/rules.d/70-flashkeel-dfu.rules \
  /usr/share/man/man1/brakka.1.gz \
  /usr/share/doc/brakka/copyright \
  /usr/share/doc/brakka/changelog.Debian.gz \
  /usr/share/lintian/overrides/brakka
contents "$flashkeel_deb" \
  /usr/bin/vornic-updater \
  /usr/share/applications/flashkeel.desktop \
  /usr/share/icons/hicolor/scalable/apps/flashkeel.svg \
  /usr/share/man/man1/vornic-updater.1.gz \
  /usr/share/doc/flashkeel/copyright \
  /usr/share/doc/flashkeel/changelog.Debian.gz \
  /usr/share/lintian/overrides/flashkeel

# Run-time dependencies come from dpkg-shlibdeps; libusb must be among them or brakka cannot
# start. brakka alone pulls in nothing of a desktop: no X11, fonts, pictures or toolkit.
depends=$(dpkg-deb -f "$brakka_deb" Depends)
if grep -q 'libusb-0\.1-4' <<<"$depends" && grep -q 'libc6' <<<"$depends" &&
   ! grep -qiE 'libx|xcb|freetype|fontconfig|jpeg|png|gtk|webkit|juce|curl|asound' <<<"$depends"; then
  pass "brakka depends on: $depends"
else
  fail "brakka dependencies lack libusb-0.1-4 or libc6, or pull in a desktop library: '$depends'"
fi
version=$(dpkg-deb -f "$brakka_deb" Version)
depends=$(dpkg-deb -f "$flashkeel_deb" Depends)
if grep -qF "brakka (= $version)" <<<"$depends" && grep -q 'libusb-0\.1-4' <<<"$depends"; then
  pass "flashkeel depends on brakka (= $version): $depends"
else
  fail "flashkeel does not depend on brakka (= $version): '$depends'"
fi

# --- lintian -----------------------------------------------------------------------------------
for deb in "$brakka_deb" "$flashkeel_deb"; do
  name=$(dpkg-deb -f "$deb" Package)
  lintian --tag-display-limit 0 "$deb" >"$work/lintian.log" 2>&1
  errors=$(grep -c '^E: ' "$work/lintian.log")
  warnings=$(grep -c '^W: ' "$work/lintian.log")
  if [ "$errors" -eq 0 ] && ! grep -q '^internal error\|^Unknown option' "$work/lintian.log"; then
    pass "lintian $name: no errors ($warnings warnings)"
  else
    fail "lintian $name: $errors errors"
  fi
  grep -v "^running with root privileges" "$work/lintian.log" >"$work/lintian.shown"
  [ -s "$work/lintian.shown" ] && show "$work/lintian.shown" 40
done

# --- what the packages install -----------------------------------------------------------------
# brakka alone in one throwaway root (the update below runs from there); flashkeel in another.
root=$work/root
updater_root=$work/updater-root
mkdir -p "$root" "$updater_root"
if dpkg -x "$brakka_deb" "$root" && dpkg -x "$flashkeel_deb" "$updater_root"; then
  pass "unpacked brakka alone into a throwaway root, flashkeel into another, with dpkg -x"
else
  fail "dpkg -x"; finish
fi

desktop=$updater_root/usr/share/applications/flashkeel.desktop
if [ -f "$desktop" ]; then
  if desktop-file-validate "$desktop" >"$work/desktop.log" 2>&1 && [ ! -s "$work/desktop.log" ]; then
    pass "desktop-file-validate: flashkeel.desktop is clean"
  else
    fail "desktop-file-validate flashkeel.desktop"; show "$work/desktop.log"
  fi
  # The menu entry must start a program and show an icon that the package itself installs.
  exec_name=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop")
  icon_name=$(sed -n 's/^Icon=//p' "$desktop")
  if [ -n "$exec_name" ] && [ -x "$updater_root/usr/bin/$exec_name" ] &&
     [ -f "$updater_root/usr/share/icons/hicolor/scalable/apps/$icon_name.svg" ]; then
    pass "menu entry starts /usr/bin/$exec_name with icon $icon_name.svg, both in the package"
  else
    fail "menu entry Exec='$exec_name' Icon='$icon_name' do not match the package's files"
  fi
fi

for page in "$root"/usr/share/man/man1/*.1.gz "$updater_root"/usr/share/man/man1/*.1.gz; do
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
dpkg-deb -e "$brakka_deb" "$work/control"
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
