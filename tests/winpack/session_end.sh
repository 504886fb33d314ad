#!/usr/bin/env bash
# The updater under Wine holds off a session end during an update and agrees after it: Windows'
# end-session query (WM_QUERYENDSESSION, as at a logoff) is sent to its window while the update
# runs (each USB request slowed) and again once it has ended.
#   session_end.sh UPDATER.exe SIMULATED_LIBUSB0.dll SLOW_LIBUSB0.dll QUERY.exe FLASH_CHECK.exe FIRMWARE.hex
# Needs DISPLAY (scripts/with-xvfb.sh) and WINEPREFIX (a prefix made by wineboot).
set -euo pipefail
updater=$1 simulator=$2 slow=$3 query=$4 flash_check=$5 firmware=$6

driver_key='HKLM\SYSTEM\CurrentControlSet\Services\libusb0'
accepted='libusb-win32 - Kernel Driver 03/17/2011 1.2.3.0'
title='Vornic Software 2.1'

work=$(mktemp -d)
# Under Program Files: the updater loads libusb0.dll from beside itself only in a folder that only
# administrators may write to.
app="${WINEPREFIX:-/nonexistent}/drive_c/Program Files/flashkeel-session-test-$$"
app_pid=
fail() {
  echo "FAIL: $*" >&2
  [ -s "$work/app.log" ] && tail -n 20 "$work/app.log" >&2
  exit 1
}
cleanup() {
  if [ -n "$app_pid" ] && kill -0 "$app_pid" 2>/dev/null; then
    kill "$app_pid" 2>/dev/null || true
    wait "$app_pid" 2>/dev/null || true
  fi
  wine reg delete "$driver_key" /f >/dev/null 2>&1 || true
  rm -rf "$work" "$app"
}
trap cleanup EXIT
[ -n "${DISPLAY:-}" ] || fail "no display"
[ -n "${WINEPREFIX:-}" ] && [ -d "$WINEPREFIX" ] || fail "no Wine prefix (WINEPREFIX)"

# A search that meets a window going away fails (BadWindow): search again until it appears.
find_window() {  # title-regex -> window id, or nothing after 60 s
  local deadline=$((SECONDS + 60)) id
  while [ $SECONDS -lt $deadline ]; do
    id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1) || true
    if [ -n "$id" ]; then echo "$id"; return; fi
    sleep 0.5
  done
}
winpath() { local p=$1; echo "Z:${p//\//\\}"; }
transfers() { if [ -f "$work/usb.log" ]; then grep -c . "$work/usb.log" || true; else echo 0; fi; }
ask() {  # -> "answer N" and maybe "reason ..." lines
  wine "$query" "$title" 2>"$work/query.err" | tr -d '\r' || fail "no answer: $(cat "$work/query.err")"
}

mkdir -p "$app" "$work/state"
cp "$updater" "$app/vornic-updater.exe"
cp "$slow" "$app/libusb0.dll"
cp "$simulator" "$app/simpedal.dll"
wine reg add "$driver_key" /v DisplayName /t REG_SZ /d "$accepted" /f >/dev/null 2>&1 || fail "could not set the driver's name"

export DFUSIM_STATE DFUSIM_LOG SLOW_USB_MS=30
DFUSIM_STATE=$(winpath "$work/state")
DFUSIM_LOG=$(winpath "$work/usb.log")
wine "$app/vornic-updater.exe" >"$work/app.log" 2>&1 &
app_pid=$!
wid=$(find_window "^$title\$")
[ -n "$wid" ] || fail "no window titled '$title' within 60 s"
sleep 1
# The update button, below JUCE's 4 + 26 pixel frame at (10, 85, 130, 55) of the panel.
xdotool mousemove --window "$wid" 79 142 click 1
xdotool mousemove 0 0

# During the update: "not now", with the reason where Wine keeps one.
deadline=$((SECONDS + 60))
until [ "$(transfers)" -ge 20 ]; do
  [ $SECONDS -lt $deadline ] || fail "the update did not start"
  sleep 0.1
done
during=$(ask)
at=$(transfers)
echo "during the update (after $at transfers): $during"
grep -qx 'answer 0' <<<"$during" || fail "the end-session query during the update was agreed to"
if grep -q '^reason' <<<"$during"; then
  grep -qx "reason Updating the pedal's firmware. Wait until the update has finished." <<<"$during" \
    || fail "not the registered reason: $during"
fi

# The update goes on to the end and writes the whole firmware.
deadline=$((SECONDS + 240)) last=-1
until [ "$(transfers)" = "$last" ] && [ -f "$work/state/flash.bin" ] \
      && wine "$flash_check" "$(winpath "$firmware")" "$(winpath "$work/state/flash.bin")" >/dev/null 2>&1; do
  [ $SECONDS -lt $deadline ] || fail "the simulated flash did not receive the firmware within 240 s"
  last=$(transfers)
  sleep 2
done
[ "$(transfers)" -gt "$at" ] || fail "no transfer after the query: it came after the update"
kill -0 "$app_pid" 2>/dev/null || fail "the updater ended during the update"
echo "the update ended after $(transfers) transfers"

# After it: yes, and the updater ends as it did before.
sleep 1
after=$(ask)
echo "after the update: $after"
grep -qx 'answer 1' <<<"$after" || fail "the end-session query after the update was refused"
deadline=$((SECONDS + 60))
while kill -0 "$app_pid" 2>/dev/null; do
  [ $SECONDS -lt $deadline ] || fail "the updater did not end after agreeing to the session end"
  sleep 0.2
done
rc=0
wait "$app_pid" || rc=$?
app_pid=
[ $rc = 0 ] || fail "the updater exited with $rc"
echo PASS
