#!/usr/bin/env bash
# The real updater under X, run as an ordinary user (nobody) with the simulated pedal preloaded
# and slowed down, meeting what other programs on the same desktop do during an update.
#   updater_desktop_e2e.sh MODE UPDATER LIBDFUSIM LIBSLOWUSB FLASH_CHECK FIRMWARE_HEX
# MODE:
#   second-updater  the framework's lock file in /var/tmp belongs to another user; a second
#                   updater of the same user starts during the update: it says it is refused,
#                   the first one's firmware folder survives and the pedal gets the firmware.
#   swapped-folder  the temporary directory is writable by everyone and not sticky; another
#                   user renames the firmware folder away during the update and puts one of the
#                   same name holding another valid image in its place: the pedal still gets the
#                   carried firmware, never that image.
# Needs DISPLAY (run it through scripts/with-xvfb.sh) and root (to act as two users; else it
# ends with 77, skipped).
set -euo pipefail
. "$(dirname "$0")/../support/test-lib.sh"

mode=$1 updater=$2 libdfusim=$3 libslowusb=$4 flash_check=$5 firmware=$6

test_name="updater_desktop_e2e $mode"
diagnose() {
  local log
  for log in "${work:-}"/app*.log; do
    [ -s "$log" ] || continue
    echo "--- last lines of $(basename "$log"):"
    tail -n 20 "$log"
  done
}

# A private /var/tmp where a mount namespace can be had, so that the framework's lock file made
# here is this run's alone.
if [ -z "${DESKTOP_E2E_PRIVATE:-}" ] && unshare --mount --propagation private true 2>/dev/null; then
  export DESKTOP_E2E_PRIVATE=1
  exec unshare --mount --propagation private bash -c 'mount -t tmpfs tmpfs /var/tmp && exec "$0" "$@"' "$0" "$@"
fi

[ -n "${DISPLAY:-}" ] || die "no display"
if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP ($mode): needs root, to act as two users"
  exit 77
fi
for tool in xdotool setpriv; do
  command -v "$tool" >/dev/null || die "$tool is not installed (run scripts/setup.sh)"
done
for f in "$updater" "$libdfusim" "$libslowusb" "$flash_check" "$firmware"; do
  [ -e "$f" ] || die "missing $f"
done

window_env="$(dirname "$updater")/updater-window.env"
[ -f "$window_env" ] || die "missing $window_env (build the vornic-updater target)"
. "$window_env"

# The user at the desktop, and another local user.
user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
other=(setpriv --reuid=4242 --regid=4242 --clear-groups)

work=$(mktemp -d)
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
chmod 0755 "$work"
mkdir "$work/pedal" "$work/home" "$work/tmp" "$work/bin"
chown 65534:65534 "$work/pedal" "$work/home" "$work/tmp"

# The user runs copies: the build tree may sit where only root can reach it (a clone in a
# mktemp -d folder, mode 0700).
cp "$updater" "$libdfusim" "$libslowusb" "$work/bin/"
updater=$work/bin/$(basename "$updater")
libdfusim=$work/bin/$(basename "$libdfusim")
libslowusb=$work/bin/$(basename "$libslowusb")
chmod -R a+rX "$work/bin"

export HOME="$work/home" XDG_STATE_HOME="$work/home/state" TMPDIR="$work/tmp"
export DFUSIM_STATE="$work/pedal" DFUSIM_LOG="$work/pedal/usb.log"
preload="$libslowusb $libdfusim${FLASHKEEL_KEEP_LOADED:+ $FLASHKEEL_KEEP_LOADED}"

# Starts an updater as the user; its process id lands in $started.
start_updater() {
  "${user[@]}" env LD_PRELOAD="$preload" "$updater" >"$work/$1.log" 2>&1 &
  started=$!
  pids+=("$started")
}

# The updater's window, once it has its size (it is mapped before the application sizes it).
updater_window() {
  local pid=$1 wid
  wid=$(timeout 20 xdotool search --sync --onlyvisible --pid "$pid" --name "$TITLE_REGEX" | head -n 1) || true
  [ -n "$wid" ] || die "no window titled '$TITLE' within 20 s"
  for _ in $(seq 1 50); do
    eval "$(xdotool getwindowgeometry --shell "$wid")"
    [ "$WIDTH" = "$WINDOW_WIDTH" ] && [ "$HEIGHT" = "$WINDOW_HEIGHT" ] && break
    sleep 0.1
  done
  echo "$wid"
}

click() { xdotool mousemove --window "$1" "$2" "$3" click 1; xdotool mousemove 0 0; }
windows_of() { xdotool search --onlyvisible --pid "$1" 2>/dev/null | wc -l; }
log_lines() { wc -l <"$DFUSIM_LOG" 2>/dev/null || echo 0; }
landed() { [ -s "$work/pedal/flash.bin" ] && "$flash_check" "$1" "$work/pedal/flash.bin" >/dev/null 2>&1; }
firmware_folders() { find "$TMPDIR" -mindepth 1 -maxdepth 1 -name 'flashkeel-??????' -user 65534 | sort; }

# Waits until the pedal has been quiet for a second (the update has ended, one way or the other).
wait_until_quiet() {
  local deadline=$((SECONDS + 120)) last=-1 size
  while [ $SECONDS -lt $deadline ]; do
    size=$(stat -c %s "$DFUSIM_LOG" 2>/dev/null || echo 0)
    [ "$size" = "$last" ] && [ "$size" != 0 ] && return 0
    last=$size
    sleep 1
  done
  die "the update did not end within 120 s"
}

# Closes the one box of this process with Return (focused first: no window manager here).
close_box() {
  local pid=$1 box
  box=$(xdotool search --onlyvisible --pid "$pid" | head -n 1)
  for _ in 1 2 3 4 5; do
    xdotool windowfocus --sync "$box" 2>/dev/null || true
    sleep 0.3
    xdotool key --clearmodifiers Return
    for _ in $(seq 1 10); do
      [ "$(windows_of "$pid")" -gt 0 ] || return 0
      sleep 0.2
    done
  done
  die "the box did not close on Return"
}

# Waits for the process to end with exit code 0 within $2 seconds.
expect_exit_0() {
  local pid=$1 bound=$2 start=$SECONDS rc=0
  while kill -0 "$pid" 2>/dev/null; do
    [ $((SECONDS - start)) -le "$bound" ] || die "process $pid still ran ${bound} s after it was closed"
    sleep 0.2
  done
  wait "$pid" || rc=$?
  [ "$rc" -eq 0 ] || die "process $pid exited with $rc"
}

# An Intel HEX record: LENGTH ADDRESS TYPE DATA (hex digits).
hex_record() {
  local len=$1 addr=$2 type=$3 data=$4 sum i
  sum=$((len + (addr >> 8) + (addr & 255) + type))
  for ((i = 0; i < ${#data}; i += 2)); do sum=$((sum + 16#${data:i:2})); done
  printf ':%02X%04X%02X%s%02X\n' "$len" "$addr" "$type" "$data" $(((-sum) & 255))
}

case "$mode" in
  second-updater)
    # The framework's lock file for this application's name, made by root and readable by all:
    # the user's updaters cannot open it for writing, so that lock holds nothing for them.
    install -m 0644 /dev/null "/var/tmp/juceAppLock_Flashkeel by Zembrodyne"
    export SLOWUSB_DELAY_MS=15

    start_updater app1
    first=$started
    wid=$(updater_window "$first")
    click "$wid" "$BUTTON_X" "$BUTTON_Y"

    # Well into the flash step: the first updater's folder holds the file the engine reads.
    deadline=$((SECONDS + 30))
    while [ "$(log_lines)" -lt 100 ]; do
      [ $SECONDS -lt $deadline ] || die "the update did not start"
      sleep 0.1
    done
    folder=$(firmware_folders)
    [ -n "$folder" ] && [ -s "$folder/KestrinFirmware.hex" ] || die "no firmware file in a private folder: '$folder'"

    start_updater app2
    second=$started
    deadline=$((SECONDS + 20))
    until grep -qx "Another Vornic updater is already running for this user." "$work/app2.log"; do
      kill -0 "$second" 2>/dev/null || die "the second updater ended without saying it was refused"
      [ "$(xdotool search --onlyvisible --name "$TITLE_REGEX" | wc -l)" -le 1 ] \
        || die "the second updater opened its window"
      [ $SECONDS -lt $deadline ] || die "the second updater did not say it was refused within 20 s"
      sleep 0.1
    done
    deadline=$((SECONDS + 20))
    until [ "$(windows_of "$second")" -eq 1 ]; do
      [ $SECONDS -lt $deadline ] || die "the second updater shows no box"
      sleep 0.1
    done
    ! landed "$firmware" || die "the update had ended before the second updater was refused"
    [ "$(xdotool search --onlyvisible --name "$TITLE_REGEX" | wc -l)" -eq 1 ] || die "two updater windows"
    close_box "$second"
    expect_exit_0 "$second" 10

    [ -s "$folder/KestrinFirmware.hex" ] || die "the first updater's firmware folder was removed"
    wait_until_quiet
    "$flash_check" "$firmware" "$work/pedal/flash.bin" || die "the pedal does not hold the firmware"
    [ "$(windows_of "$first")" -eq 1 ] || die "the first updater shows a box after its update"
    click "$wid" "$CLOSE_X" "$CLOSE_Y"
    expect_exit_0 "$first" 20
    ;;

  swapped-folder)
    # Writable by everyone, without the sticky bit: anyone may rename what is in it.
    chmod 0777 "$TMPDIR"
    # Another valid image: 256 bytes of 0x5A where the application starts.
    {
      hex_record 2 0 4 8000
      for offset in $(seq $((0x2000)) 16 $((0x20F0))); do
        hex_record 16 "$offset" 0 "$(printf '5A%.0s' $(seq 1 16))"
      done
      hex_record 0 0 1 ""
    } >"$work/theirs.hex"
    chmod 0644 "$work/theirs.hex"
    # Slow enough that the erase gives the other user time to act.
    export SLOWUSB_DELAY_MS=40

    start_updater app
    app=$started
    wid=$(updater_window "$app")
    click "$wid" "$BUTTON_X" "$BUTTON_Y"

    # As soon as the file has been written (and checked), before the engine's flash step.
    deadline=$((SECONDS + 30))
    folder=
    until [ -n "$folder" ] && [ "$(stat -c %s "$folder/KestrinFirmware.hex" 2>/dev/null || echo 0)" -gt 0 ]; do
      [ $SECONDS -lt $deadline ] || die "no firmware file in a private folder"
      folder=$(firmware_folders)
      sleep 0.01
    done
    "${other[@]}" sh -c 'mv "$1" "$1.moved" && mkdir "$1" && cp "$2" "$1/KestrinFirmware.hex"' sh "$folder" "$work/theirs.hex" \
      || die "the other user could not swap the folder"
    swapped_at=$(log_lines)

    wait_until_quiet
    # The swap must have come before the flash step (its first program command, 01 00 ...).
    first_program=$( (grep -nE '^[0-9]+ 21 01 [0-9a-f]{4} [0-9a-f]{4} [0-9]+ [-0-9]+ 0100' "$DFUSIM_LOG" || true) \
      | head -n 1 | cut -d: -f1)
    [ -n "$first_program" ] && [ "$swapped_at" -lt "$first_program" ] \
      || die "the swap came after the flash step began (line $swapped_at, program at '${first_program}'): nothing tested"
    echo "folder swapped after transfer $swapped_at; the flash step's first program command is transfer $first_program"
    ! landed "$work/theirs.hex" || die "the pedal holds the other user's image"
    "$flash_check" "$firmware" "$work/pedal/flash.bin" || die "the pedal does not hold the carried firmware"
    [ "$(windows_of "$app")" -eq 1 ] || die "the updater shows a box after its update"
    click "$wid" "$CLOSE_X" "$CLOSE_Y"
    expect_exit_0 "$app" 20
    ;;

  *)
    die "unknown mode"
    ;;
esac

echo "PASS ($mode)"
