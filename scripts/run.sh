#!/usr/bin/env bash
# Sets up, builds and starts the Vornic updater. Without a pedal in bootloader mode on the bus
# it runs against the simulated pedal. Without a display it runs one update headless on a
# private Xvfb, saves a screenshot and checks the result.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build="$root/build"

./scripts/setup.sh run

# Without a display, run all of this again on a private X server; the inner run updates headless.
if [ -z "${DISPLAY:-}" ]; then
  exec env FLASHKEEL_HEADLESS=1 "$root/scripts/with-xvfb.sh" bash "$root/scripts/run.sh" "$@"
fi

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)" --target vornic-updater dfusim_shared flash-check

updater="$build/source/application/vornic-updater"
firmware="$root/source/application/firmware/KestrinFirmware.hex"
flash_check="$build/tests/app/flash-check"

# The pedal's bootloader: Atmel's vendor id and the at32uc3b0128's DFU product id.
pedal_attached() {
  if command -v lsusb >/dev/null 2>&1; then
    lsusb -d 03eb:2ff6 >/dev/null 2>&1
    return
  fi
  local dev
  for dev in /sys/bus/usb/devices/*; do
    [ -r "$dev/idVendor" ] && [ -r "$dev/idProduct" ] || continue
    if [ "$(cat "$dev/idVendor")" = 03eb ] && [ "$(cat "$dev/idProduct")" = 2ff6 ]; then
      return 0
    fi
  done
  return 1
}

simulated=0
app_env=(env)
sim_state="$build/pedal-sim"
sim_log="$build/pedal-sim.log"
if pedal_attached; then
  echo "Pedal in bootloader mode found: updating the real pedal."
else
  simulated=1
  # A fresh simulated pedal for every run, so the check below sees only this run's work.
  rm -rf "$sim_state" "$sim_log"
  mkdir -p "$sim_state"
  app_env=(env LD_PRELOAD="$build/simulator/libdfusim.so" DFUSIM_STATE="$sim_state" DFUSIM_LOG="$sim_log")
  echo "No pedal in bootloader mode found: using the simulated pedal (state in $sim_state)."
fi

if [ -z "${FLASHKEEL_HEADLESS:-}" ]; then
  exec "${app_env[@]}" "$updater"
fi

# Headless: one update on a private X server.
app_pid=
cleanup() {
  if [ -n "$app_pid" ] && kill -0 "$app_pid" 2>/dev/null; then
    kill "$app_pid" 2>/dev/null || true
    wait "$app_pid" 2>/dev/null || true
  fi
}
trap cleanup EXIT
echo "No display: running the update headless on Xvfb $DISPLAY."

"${app_env[@]}" "$updater" >"$build/updater-run.log" 2>&1 &
app_pid=$!
x() { xdotool "$@"; }
# The window's title, size and the places of its controls, as the build took them from the code.
. "$build/source/application/updater-window.env"
wid=$(timeout 20 xdotool search --sync --onlyvisible --name "$TITLE_REGEX" | head -n 1) || true
if [ -z "$wid" ]; then
  echo "run: the updater showed no window (another instance running, or the driver notice?)" >&2
  exit 1
fi

# The window is mapped before it gets its size and place; click once it has them.
for _ in $(seq 1 50); do
  eval "$(x getwindowgeometry --shell "$wid")"
  [ "$WIDTH" = "$WINDOW_WIDTH" ] && [ "$HEIGHT" = "$WINDOW_HEIGHT" ] && break
  sleep 0.1
done

x mousemove --window "$wid" "$BUTTON_X" "$BUTTON_Y" click 1
x mousemove 0 0

# The job has ended when a message box opens (a failed step) or the pedal has gone quiet after
# the start command (the simulated flash then holds the firmware; a real pedal leaves the bus).
outcome=
deadline=$((SECONDS + 120))
last=-1
quiet=0
while [ $SECONDS -lt $deadline ]; do
  sleep 1
  if [ "$(x search --onlyvisible --pid "$app_pid" 2>/dev/null | wc -l)" -gt 1 ]; then
    outcome=failed
    break
  fi
  if [ $simulated -eq 1 ]; then
    # Quiet for a second with the firmware in place, or quiet for a long while whatever the
    # flash holds (a loaded machine may pause between two steps).
    size=$(stat -c %s "$sim_log" 2>/dev/null || echo 0)
    if [ "$size" != 0 ] && [ "$size" = "$last" ]; then
      quiet=$((quiet + 1))
      if [ $quiet -ge 10 ] || "$flash_check" "$firmware" "$sim_state/flash.bin" >/dev/null 2>&1; then
        outcome=ended
        break
      fi
    else
      quiet=0
    fi
    last=$size
  elif ! pedal_attached; then
    outcome=ended
    break
  fi
done
sleep 0.5

screenshot="$build/updater-run.png"
import -window root "$screenshot"

status=0
case "$outcome" in
  failed)
    echo "Update FAILED: the updater shows an error box (see the screenshot)."
    status=1
    ;;
  ended)
    if [ $simulated -eq 1 ]; then
      if result=$("$flash_check" "$firmware" "$sim_state/flash.bin"); then
        echo "Update succeeded: $result."
      else
        echo "Update FAILED: $result."
        status=1
      fi
    else
      echo "Update succeeded: the pedal has left its bootloader to start the new firmware."
    fi
    ;;
  *)
    echo "Update FAILED: the job did not end within 120 s."
    status=1
    ;;
esac
echo "Screenshot: $screenshot"

# Close the window (its button at the title bar's right end) and let the updater quit.
[ "$outcome" = failed ] && x key --clearmodifiers Return && sleep 0.5
x mousemove --window "$wid" "$CLOSE_X" "$CLOSE_Y" click 1
for _ in $(seq 1 100); do
  kill -0 "$app_pid" 2>/dev/null || break
  sleep 0.2
done
exit $status
