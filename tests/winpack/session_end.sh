#!/usr/bin/env bash
# The updater under Wine holds off a session end during an update and agrees after it: Windows'
# end-session query (WM_QUERYENDSESSION, as at a logoff) is sent to its window while the update
# runs (each USB request slowed) and again once it has ended. Then, during a second update, the
# session is ended all the same after a refused query (WM_ENDSESSION, as at a forced logoff): the
# run's log in %LOCALAPPDATA%\Flashkeel must say so before Windows would end the process.
#   session_end.sh UPDATER.exe SIMULATED_LIBUSB0.dll SLOW_LIBUSB0.dll QUERY.exe FLASH_CHECK.exe FIRMWARE.hex
# Needs DISPLAY (scripts/with-xvfb.sh) and WINEPREFIX (a prefix made by wineboot).
set -euo pipefail
. "$(dirname "$0")/../support/test-lib.sh"
test_name="session_end"
diagnose() { [ -s "${work:-}/app.log" ] && tail -n 20 "$work/app.log"; }
updater=$1 simulator=$2 slow=$3 query=$4 flash_check=$5 firmware=$6

driver_key='HKLM\SYSTEM\CurrentControlSet\Services\libusb0'
accepted='libusb-win32 - Kernel Driver 03/17/2011 1.2.3.0'
# The window's title and where its button is, as the build wrote them from the window's code.
# shellcheck source=/dev/null
. "$(dirname "$updater")/updater-window.env"
title=$TITLE

work=$(mktemp -d)
# Under Program Files: the updater loads libusb0.dll from beside itself only in a folder that only
# administrators may write to.
app="${WINEPREFIX:-/nonexistent}/drive_c/Program Files/flashkeel-session-test-$$"
app_pid=
logs=
cleanup() {
  if [ -n "$app_pid" ] && kill -0 "$app_pid" 2>/dev/null; then
    kill "$app_pid" 2>/dev/null || true
    wait "$app_pid" 2>/dev/null || true
  fi
  wine reg delete "$driver_key" /f >/dev/null 2>&1 || true
  # The runs' logs this test made; the ones that were there before stay.
  if [ -n "$logs" ] && [ -f "$work/logs.before" ]; then
    for f in "$logs"/update-*.log; do
      if [ -f "$f" ] && ! grep -qxF "$f" "$work/logs.before"; then rm -f "$f"; fi
    done
  fi
  rm -rf "$work" "$app"
}
trap cleanup EXIT
[ -n "${DISPLAY:-}" ] || die "no display"
[ -n "${WINEPREFIX:-}" ] && [ -d "$WINEPREFIX" ] || die "no Wine prefix (WINEPREFIX)"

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
ask() {  # [--end] -> "answer N", maybe "reason ..." and with --end "ended" lines
  wine "$query" "$@" "$title" 2>"$work/query.err" | tr -d '\r' || die "no answer: $(cat "$work/query.err")"
}
# Starts the updater, clicks "update" and returns once the update has begun.
start_update() {
  rm -f "$work/usb.log"
  wine "$app/vornic-updater.exe" >"$work/app.log" 2>&1 &
  app_pid=$!
  wid=$(find_window "$TITLE_REGEX")
  [ -n "$wid" ] || die "no window titled '$title' within 60 s"
  sleep 1
  xdotool mousemove --window "$wid" "$BUTTON_X" "$BUTTON_Y" click 1
  xdotool mousemove 0 0
  local deadline=$((SECONDS + 60))
  until [ "$(transfers)" -ge 20 ]; do
    [ $SECONDS -lt $deadline ] || die "the update did not start"
    sleep 0.1
  done
}

mkdir -p "$app" "$work/state"
cp "$updater" "$app/vornic-updater.exe"
cp "$slow" "$app/libusb0.dll"
cp "$simulator" "$app/simpedal.dll"
wine reg add "$driver_key" /v DisplayName /t REG_SZ /d "$accepted" /f >/dev/null 2>&1 || die "could not set the driver's name"

export DFUSIM_STATE DFUSIM_LOG SLOW_USB_MS=30
DFUSIM_STATE=$(winpath "$work/state")
DFUSIM_LOG=$(winpath "$work/usb.log")

# The updater's log folder in this prefix, and the logs in it before these runs.
local_appdata=$(wine cmd /c echo '%LOCALAPPDATA%' 2>/dev/null | tr -d '\r')
logs=$(winepath -u "$local_appdata\\Flashkeel" 2>/dev/null) || true
[ -n "$logs" ] && [ "$logs" != / ] || die "no folder for LOCALAPPDATA '$local_appdata'"
logs=${logs%/}
list_logs() { if [ -d "$logs" ]; then find "$logs" -maxdepth 1 -name 'update-*.log' | sort; fi; }
list_logs >"$work/logs.before"

start_update

# During the update: "not now", with the reason where Wine keeps one.
during=$(ask)
at=$(transfers)
echo "during the update (after $at transfers): $during"
grep -qx 'answer 0' <<<"$during" || die "the end-session query during the update was agreed to"
if grep -q '^reason' <<<"$during"; then
  grep -qx "reason Updating the pedal's firmware. Wait until the update has finished." <<<"$during" \
    || die "not the registered reason: $during"
fi

# The update goes on to the end and writes the whole firmware.
deadline=$((SECONDS + 240)) last=-1
until [ "$(transfers)" = "$last" ] && [ -f "$work/state/flash.bin" ] \
      && wine "$flash_check" "$(winpath "$firmware")" "$(winpath "$work/state/flash.bin")" >/dev/null 2>&1; do
  [ $SECONDS -lt $deadline ] || die "the simulated flash did not receive the firmware within 240 s"
  last=$(transfers)
  sleep 2
done
[ "$(transfers)" -gt "$at" ] || die "no transfer after the query: it came after the update"
kill -0 "$app_pid" 2>/dev/null || die "the updater ended during the update"
echo "the update ended after $(transfers) transfers"

# After it: yes, and the updater ends as it did before.
sleep 1
after=$(ask)
echo "after the update: $after"
grep -qx 'answer 1' <<<"$after" || die "the end-session query after the update was refused"
deadline=$((SECONDS + 60))
while kill -0 "$app_pid" 2>/dev/null; do
  [ $SECONDS -lt $deadline ] || die "the updater did not end after agreeing to the session end"
  sleep 0.2
done
rc=0
wait "$app_pid" || rc=$?
app_pid=
[ $rc = 0 ] || die "the updater exited with $rc"

# A second update, and the session ended all the same: the line is in this run's log (flushed
# before the message returns), and only after the end, not after the refused query.
list_logs >"$work/logs.second"
start_update
run_log=$(list_logs | grep -vxF -f "$work/logs.second" | tail -n 1) || true
[ -n "$run_log" ] || die "the second update wrote no log in $logs"
forced="Windows ended the session during the update: the updater is ended with it, the pedal's update is cut off."
refused=$(ask)
grep -qx 'answer 0' <<<"$refused" || die "the end-session query during the second update was agreed to"
grep -qF -- "$forced" "$run_log" && die "the log tells of a forced end after the query alone"
ended=$(ask --end)
echo "forced end during the second update: $(tr '\n' ' ' <<<"$ended")"
grep -qx 'ended' <<<"$ended" || die "the window did not take WM_ENDSESSION"
# Each line: date, time, then the text.
grep -qxF -- "$forced" <<<"$(sed -E 's/^[^ ]+ [^ ]+ //' "$run_log")" || die "the run's log $run_log does not tell of the forced end"
echo "in $(basename "$run_log"): $(grep -F -- "$forced" "$run_log")"

# Windows would end the process now; Wine leaves that to us.
kill "$app_pid" 2>/dev/null || true
wait "$app_pid" 2>/dev/null || true
app_pid=
echo PASS
