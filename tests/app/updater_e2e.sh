#!/usr/bin/env bash
# The real updater under X with the simulated pedal preloaded, driven with xdotool.
#   updater_e2e.sh MODE UPDATER LIBDFUSIM LIBSLOWUSB FLASH_CHECK FIRMWARE_HEX OUTDIR
# MODE: update | no-pedal | close-during-update | sigterm | sighup | try-again | two-updates |
#       keyboard | close-then-fault | close-then-readback-fault | display-lost | display-lost-then-fault.
# Needs DISPLAY (run it through scripts/with-xvfb.sh); the display-lost modes start an X server of
# their own, to kill it.
set -euo pipefail
. "$(dirname "$0")/../support/test-lib.sh"

mode=$1 updater=$2 libdfusim=$3 libslowusb=$4 flash_check=$5 firmware=$6 outdir=$7

test_name="updater_e2e $mode"
diagnose() {
  if [ -s "${work:-}/app.log" ]; then
    echo "--- last lines of the updater's output:"
    tail -n 30 "$work/app.log"
  fi
}

# JUCE's single-instance lock lives in /var/tmp. Where a private mount namespace can be had,
# the run gets its own /var/tmp, so that an updater running elsewhere on the machine cannot
# take the lock from it (CTest also keeps these runs apart).
if [ -z "${UPDATER_E2E_PRIVATE:-}" ] && unshare --mount --propagation private true 2>/dev/null; then
  export UPDATER_E2E_PRIVATE=1
  exec unshare --mount --propagation private bash -c 'mount -t tmpfs tmpfs /var/tmp && exec "$0" "$@"' "$0" "$@"
fi

[ -n "${DISPLAY:-}" ] || die "no display"
for tool in xdotool import; do
  command -v "$tool" >/dev/null || die "$tool is not installed (run scripts/setup.sh)"
done
for f in "$updater" "$libdfusim" "$flash_check" "$firmware"; do
  [ -e "$f" ] || die "missing $f"
done

work=$(mktemp -d)
app_pid=
cleanup() {
  if [ -n "$app_pid" ] && kill -0 "$app_pid" 2>/dev/null; then
    kill "$app_pid" 2>/dev/null || true
    wait "$app_pid" 2>/dev/null || true
  fi
  if [ -n "${own_xvfb:-}" ]; then
    kill "$own_xvfb" 2>/dev/null || true
    wait "$own_xvfb" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/state" "$work/tmp" "$work/xdg-state" "$outdir"
# The updater's temporary directory is the run's own: at start it removes what it takes for
# folders a killed session of ours left, and those of other runs are none of its business.
export TMPDIR="$work/tmp"
# So is its state folder, which holds its single-instance lock and its logs.
export XDG_STATE_HOME="$work/xdg-state"
logs="$XDG_STATE_HOME/flashkeel"

# The window's title, size and the places of its controls (relative to the window), as the
# build took them from the code; the file lies beside the updater.
window_env="$(dirname "$updater")/updater-window.env"
[ -f "$window_env" ] || die "missing $window_env (build the vornic-updater target)"
. "$window_env"
update_x=$BUTTON_X update_y=$BUTTON_Y
close_x=$CLOSE_X close_y=$CLOSE_Y

preload=$libdfusim
case "$mode" in
  close-*|display-lost*)
    preload="$libslowusb $libdfusim"
    export SLOWUSB_DELAY_MS=${SLOWUSB_DELAY_MS:-15}
    ;;
esac
# Transfer numbers in a whole update (about 490): the erase and its blank check take the first
# dozen, programming runs to about 250, the read-back check from there on.
case "$mode" in
  close-then-fault|display-lost-then-fault) export DFUSIM_FAULTS="200:stall" ;;
  # Slower, so that the job outlives the window's five-second wait.
  close-then-readback-fault) export DFUSIM_FAULTS="450:stall" SLOWUSB_DELAY_MS=25 ;;
esac
# Libraries the sanitizer build keeps loaded to the end (see sanitizer_defaults.cpp).
preload="$preload${FLASHKEEL_KEEP_LOADED:+ $FLASHKEEL_KEEP_LOADED}"
export DFUSIM_STATE="$work/state" DFUSIM_LOG="$work/usb.log"
case "$mode" in
  no-pedal|sighup) export DFUSIM_DEVICES=0 ;;
  try-again) export DFUSIM_ARRIVE_MS=3600000 ;;  # not plugged in until the replug file says so
esac

# The user plugs the pedal in (again), into its bootloader.
plug_in() { echo >>"$work/state/replug"; }

start_app() {
  LD_PRELOAD="$preload" "$updater" >"$work/app.log" 2>&1 &
  app_pid=$!
  wid=$(timeout 20 xdotool search --sync --onlyvisible --name "$TITLE_REGEX" | head -n 1) || true
  if [ -z "$wid" ]; then
    if ! kill -0 "$app_pid" 2>/dev/null; then
      die "the updater ended without a window (is another instance running? lock in /var/tmp)"
    fi
    die "no window titled '$TITLE' within 20 s"
  fi
  # The window is mapped before the application gives it its size and place; clicks wait.
  for _ in $(seq 1 50); do
    eval "$(xdotool getwindowgeometry --shell "$wid")"
    [ "$WIDTH" = "$WINDOW_WIDTH" ] && [ "$HEIGHT" = "$WINDOW_HEIGHT" ] && break
    sleep 0.1
  done
}

visible_windows() { xdotool search --onlyvisible --pid "$app_pid" 2>/dev/null | wc -l; }

click() { xdotool mousemove --window "$wid" "$1" "$2" click 1; xdotool mousemove 0 0; }

# Waits until the simulated flash holds the firmware and the pedal has been quiet for a second.
wait_for_update() {
  local deadline=$((SECONDS + 90)) last=-1 size
  while [ $SECONDS -lt $deadline ]; do
    size=$(stat -c %s "$work/usb.log" 2>/dev/null || echo 0)
    if [ "$size" = "$last" ] && [ -f "$work/state/flash.bin" ] \
       && "$flash_check" "$firmware" "$work/state/flash.bin" >/dev/null 2>&1; then
      return 0
    fi
    last=$size
    sleep 1
  done
  "$flash_check" "$firmware" "$work/state/flash.bin" || true
  die "the simulated flash did not receive the firmware within 90 s"
}

# Waits for the updater to end; fails unless it does within $1 seconds with exit code $2
# (default 0: the last update, if any, went through).
wait_exit() {
  local bound=$1 expected=${2:-0} start=$SECONDS
  while kill -0 "$app_pid" 2>/dev/null; do
    [ $((SECONDS - start)) -le "$bound" ] || die "the updater was still running ${bound} s after closing"
    sleep 0.2
  done
  local rc=0
  wait "$app_pid" || rc=$?
  app_pid=
  [ "$rc" -eq "$expected" ] || die "the updater exited with $rc, expected $expected"
  echo "updater quit $((SECONDS - start)) s after being asked to"
}

# Waits until the pedal has seen this many transfers of the update.
wait_for_transfers() {
  local deadline=$((SECONDS + 30))
  while [ "$(wc -l <"$work/usb.log" 2>/dev/null || echo 0)" -lt "$1" ]; do
    [ $SECONDS -lt $deadline ] || die "the update did not reach transfer $1"
    sleep 0.05
  done
}

# The newest run log; checks that it says each text, and (expect_told) the updater's stderr too.
run_log() { ls -1 "$logs"/update-*.log 2>/dev/null | sort | tail -n 1; }
expect_logged() {  # text...
  local log
  log=$(run_log)
  [ -n "$log" ] || die "no run log in $logs"
  for text in "$@"; do
    grep -qF -- "$text" "$log" || { cat "$log" >&2; die "the run log does not say '$text'"; }
  done
}
expect_told() {  # text...
  expect_logged "$@"
  for text in "$@"; do
    grep -qF -- "$text" "$work/app.log" || die "the updater's stderr does not say '$text'"
  done
}

# An X server of the updater's own, which a test can take away (display-lost modes).
own_display() {
  local n
  for n in $(seq 150 199); do
    [ -e "/tmp/.X$n-lock" ] && continue
    : >"$work/display"
    Xvfb ":$n" -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
    own_xvfb=$!
    for _ in $(seq 1 100); do
      [ -s "$work/display" ] && break
      kill -0 "$own_xvfb" 2>/dev/null || break
      sleep 0.1
    done
    if [ -s "$work/display" ]; then
      export DISPLAY=":$(head -n 1 "$work/display")"
      return 0
    fi
    kill "$own_xvfb" 2>/dev/null || true
    wait "$own_xvfb" 2>/dev/null || true
  done
  die "could not start an X server of the updater's own"
}
own_xvfb=

# The private folders of the firmware file in the updater's temporary directory.
firmware_folders() { find "$TMPDIR" -mindepth 1 -maxdepth 1 -name 'flashkeel-??????' -user "$(id -u)" | sort; }

wait_for_box() {
  local deadline=$((SECONDS + 30))
  while [ "$(visible_windows)" -lt 2 ]; do
    [ $SECONDS -lt $deadline ] || die "no message box within 30 s"
    sleep 0.2
  done
}

close_box() {
  local box closed=0
  box=$(xdotool search --onlyvisible --pid "$app_pid" | grep -v "^$wid\$" | head -n 1)
  # The box's one button answers to Return. Without a window manager the box may not have
  # the keyboard focus the moment it is mapped, so focus it and try a few times.
  for _ in 1 2 3 4 5; do
    xdotool windowfocus --sync "$box" 2>/dev/null || true
    sleep 0.3
    xdotool key --clearmodifiers Return
    for _ in $(seq 1 10); do
      [ "$(visible_windows)" -gt 1 ] || { closed=1; break; }
      sleep 0.2
    done
    [ $closed -eq 0 ] || break
  done
  [ $closed -eq 1 ] || die "the message box did not close on Return"
}

firmware_landed() { [ -s "$work/state/flash.bin" ] && "$flash_check" "$firmware" "$work/state/flash.bin" >/dev/null 2>&1; }

erase_commands() { grep -c ' 21 01 .* 0400ff$' "$work/usb.log" || true; }

# Ends an update that must have gone through: no box, the updater still up.
expect_success() {
  sleep 0.5
  [ "$(visible_windows)" -eq 1 ] || die "a message box (or another window) is open after $1"
  kill -0 "$app_pid" 2>/dev/null || die "the updater ended on its own"
}

# A killed session's folder, and things that only look like one: another user's folder (when
# we can make one), a folder of another name.
if [ "$mode" = sigterm ]; then
  mkdir -m 0700 "$TMPDIR/flashkeel-Left01" "$TMPDIR/flashkeel-Other1" "$TMPDIR/flashkeel-notes"
  echo stale >"$TMPDIR/flashkeel-Left01/KestrinFirmware.hex"
  chown 4242:4242 "$TMPDIR/flashkeel-Other1" 2>/dev/null || rmdir "$TMPDIR/flashkeel-Other1"
fi

case "$mode" in
  display-lost*) own_display ;;
esac

start_app

case "$mode" in
  update)
    [ "$WIDTH" = "$WINDOW_WIDTH" ] && [ "$HEIGHT" = "$WINDOW_HEIGHT" ] \
      || die "window is ${WIDTH}x${HEIGHT}, not ${WINDOW_WIDTH}x${WINDOW_HEIGHT}"
    # Docks tie the window to its desktop entry by its class, and show its icon.
    entry_class=$(sed -n 's/^StartupWMClass=//p' "$(dirname "$0")/../../packaging/flashkeel.desktop")
    [ -n "$entry_class" ] || die "the desktop entry names no StartupWMClass"
    xprop -id "$wid" WM_CLASS | grep -qF "\"$entry_class\"" \
      || die "the window's class is not the desktop entry's '$entry_class': $(xprop -id "$wid" WM_CLASS)"
    # Read whole before it is searched: a pipe cut short would fail under pipefail. The icon
    # comes just after the first paint.
    for _ in $(seq 1 50); do
      icon=$(xprop -id "$wid" -notype _NET_WM_ICON)
      grep -qF 'Icon (64 x 64)' <<<"$icon" && break
      sleep 0.1
    done
    grep -qF 'Icon (64 x 64)' <<<"$icon" || die "the window has no 64 x 64 icon: ${icon:0:120}"

    # A second instance finds the first one running and says so, without a window of its own;
    # it ends with 0 when its box is closed, or on SIGTERM.
    LD_PRELOAD="$preload" "$updater" >"$work/second.log" 2>&1 &
    second_pid=$!
    for _ in $(seq 1 200); do grep -q "already running" "$work/second.log" && break; sleep 0.1; done
    grep -qx "Another Vornic updater is already running for this user." "$work/second.log" \
      || { kill "$second_pid"; tail -n 20 "$work/second.log" >&2; die "the second instance did not say it was refused"; }
    [ "$(xdotool search --onlyvisible --name "$TITLE_REGEX" | wc -l)" -eq 1 ] \
      || die "a second instance opened a window"
    kill -TERM "$second_pid"
    rc=0
    wait "$second_pid" || rc=$?
    [ "$rc" -eq 0 ] || die "the second instance exited with $rc"

    click $update_x $update_y
    wait_for_update
    sleep 0.5
    [ "$(visible_windows)" -eq 1 ] || die "a message box (or another window) is open after a successful update"
    import -window root "$outdir/updater-e2e.png"
    [ -s "$outdir/updater-e2e.png" ] || die "no screenshot"
    echo "screenshot: $outdir/updater-e2e.png"

    kill -0 "$app_pid" 2>/dev/null || die "the updater ended on its own"
    click $close_x $close_y
    wait_exit 20
    ;;

  no-pedal)
    click $update_x $update_y
    wait_for_box
    import -window root "$outdir/updater-no-pedal.png"
    close_box
    ! firmware_landed || die "firmware landed although no pedal was attached"
    # The engine's own reason, on stderr and in the run's log, which the box names.
    expect_logged "erase: Brakka at32uc3b0128 erase" "erase: exit code 2"
    expect_told "No at32uc3b0128 bootloader (03eb:2ff6) found." "Update failed: could not erase the target."
    grep -qF "Log: $(run_log)" "$work/app.log" || die "stderr does not name the log"
    [ "$(stat -c %a "$logs")" = 700 ] || die "the log folder is open to others: $(stat -c %a "$logs")"
    click $close_x $close_y
    # The last update failed: so does the updater.
    wait_exit 20 1
    ;;

  keyboard)
    # The window has the keyboard, as under a window manager; Space presses "update", and after
    # the pedal is replugged with its application area blank, Return does too.
    for key in space Return; do
      xdotool windowfocus --sync "$wid"
      sleep 0.3
      xdotool key --clearmodifiers "$key"
      wait_for_update
      expect_success "the $key key"
      head -c $((131072 - 8192)) /dev/zero | tr '\0' '\377' \
        | dd of="$work/state/flash.bin" bs=8192 seek=1 conv=notrunc status=none
      plug_in
    done
    [ "$(erase_commands)" -eq 2 ] || die "$(erase_commands) erase commands reached the pedal, expected 2"
    click $close_x $close_y
    wait_exit 20
    ;;

  close-then-fault|close-then-readback-fault)
    # Closed during the programming; the pedal then fails (in the programming or in the
    # read-back check). The process stays until the update has ended and tells the failure.
    click $update_x $update_y
    wait_for_transfers 150
    click $close_x $close_y
    wait_exit 60 1
    # The job ran on to the fault, whether before or after the window had gone.
    [ "$(wc -l <"$work/usb.log")" -ge "${DFUSIM_FAULTS%%:*}" ] || die "the update was cut off before the fault"
    expect_logged "The window was closed during the update."
    expect_told "Update failed: could not program and verify the target application."
    grep -qF "Log: $(run_log)" "$work/app.log" || die "stderr does not name the log"
    [ -z "$(firmware_folders)" ] || die "the firmware folder was left behind: $(firmware_folders)"
    ;;

  display-lost|display-lost-then-fault)
    # The X server goes away in the middle of programming (as at a logout or a server crash).
    click $update_x $update_y
    wait_for_transfers 150
    kill -KILL "$own_xvfb"
    wait "$own_xvfb" 2>/dev/null || true
    own_xvfb=
    if [ "$mode" = display-lost ]; then
      wait_exit 60 0
      "$flash_check" "$firmware" "$work/state/flash.bin" || die "the update was cut off"
      expect_told "The display was lost" "Update succeeded"
      expect_logged "start: exit code 0"
    else
      wait_exit 60 1
      expect_told "The display was lost" "Update failed: could not program and verify the target application."
    fi
    [ -z "$(firmware_folders)" ] || die "the firmware folder was left behind: $(firmware_folders)"
    ;;

  try-again)
    # No pedal at the first press; the user plugs it in and presses again.
    click $update_x $update_y
    wait_for_box
    close_box
    ! firmware_landed || die "firmware landed although no pedal was attached"
    plug_in
    click $update_x $update_y
    wait_for_update
    expect_success "the second press"
    [ "$(erase_commands)" -eq 1 ] || die "$(erase_commands) erase commands reached the pedal, expected 1"
    click $close_x $close_y
    wait_exit 20
    ;;

  two-updates)
    # One pedal updated, then another one (older firmware: its application area is blank)
    # plugged in and updated in the same session.
    click $update_x $update_y
    wait_for_update
    expect_success "the first update"
    head -c $((131072 - 8192)) /dev/zero | tr '\0' '\377' \
      | dd of="$work/state/flash.bin" bs=8192 seek=1 conv=notrunc status=none
    ! firmware_landed || die "the second pedal already holds the firmware"
    plug_in
    click $update_x $update_y
    wait_for_update
    expect_success "the second update"
    [ "$(erase_commands)" -eq 2 ] || die "$(erase_commands) erase commands reached the pedal, expected 2"
    click $close_x $close_y
    wait_exit 20
    ;;

  close-during-update)
    click $update_x $update_y
    # Close once the flash step is well under way (the erase takes a few dozen transfers).
    deadline=$((SECONDS + 30))
    while [ "$(wc -l <"$work/usb.log" 2>/dev/null || echo 0)" -lt 60 ]; do
      [ $SECONDS -lt $deadline ] || die "the update did not start"
      sleep 0.1
    done
    # A second press while the job runs starts nothing.
    click $update_x $update_y
    sleep 0.5
    click $close_x $close_y
    # The window waits up to 5 s for the job, then the application quits; a step already
    # under way still runs to its end, so the flash holds the whole firmware afterwards.
    wait_exit 20
    "$flash_check" "$firmware" "$work/state/flash.bin" || die "the update was cut off"
    # One erase command block (04 00 ff) in the whole transfer log: one job ran.
    erases=$(grep -c ' 21 01 .* 0400ff$' "$work/usb.log" || true)
    [ "$erases" -eq 1 ] || die "$erases erase commands reached the pedal, expected 1"
    ;;

  sigterm)
    [ ! -e "$TMPDIR/flashkeel-Left01" ] || die "the killed session's folder is still there"
    [ -d "$TMPDIR/flashkeel-notes" ] || die "a folder of another name was removed"
    if [ "$(id -u)" -eq 0 ]; then
      [ -d "$TMPDIR/flashkeel-Other1" ] || die "another user's folder was removed"
    fi
    click $update_x $update_y
    wait_for_update
    folders=$(firmware_folders)
    [ -n "$folders" ] && [ -f "$folders/KestrinFirmware.hex" ] || die "no firmware file in a private folder: '$folders'"
    kill -TERM "$app_pid"
    wait_exit 20
    [ -z "$(firmware_folders)" ] || die "the firmware folder was left behind: $(firmware_folders)"
    ;;

  sighup)
    # Ended while a failure box is open.
    click $update_x $update_y
    wait_for_box
    [ -n "$(firmware_folders)" ] || die "no firmware folder after the press"
    kill -HUP "$app_pid"
    wait_exit 20 1
    [ -z "$(firmware_folders)" ] || die "the firmware folder was left behind: $(firmware_folders)"
    ;;

  *)
    die "unknown mode"
    ;;
esac

echo "PASS ($mode)"
