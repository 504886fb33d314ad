#!/usr/bin/env bash
# The Windows updater and installer under Wine, on a private X server, driven with xdotool.
#   updater_wine.sh MODE UPDATER_EXE LIBUSB0_DLL FLASH_CHECK_EXE FIRMWARE_HEX INSTALLER OUTDIR PLANTED_DLL
# MODE: driver-missing | driver-other | driver-types | update | update-long-temp | installer.
# Needs DISPLAY (run it through scripts/with-xvfb.sh) and WINEPREFIX (a prefix made by wineboot).
set -euo pipefail
. "$(dirname "$0")/../support/test-lib.sh"
diagnose() {
  if [ -s "${work:-}/app.log" ]; then
    echo "--- last lines of the program's output:"
    tail -n 30 "$work/app.log"
  fi
}

mode=$1 updater=$2 libusb0=$3 flash_check=$4 firmware=$5 installer=$6 outdir=$7 planted=${8:-}
test_name="updater_wine $mode"

accepted='libusb-win32 - Kernel Driver 03/17/2011 1.2.3.0'
other='libusb-win32 - Kernel Driver 01/17/2012 1.2.6.0'
driver_key='HKLM\SYSTEM\CurrentControlSet\Services\libusb0'
install_dir="$WINEPREFIX/drive_c/Program Files/Flashkeel"
start_menu_link="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Vornic Updater.lnk"


[ -n "${DISPLAY:-}" ] || die "no display"
[ -n "${WINEPREFIX:-}" ] && [ -d "$WINEPREFIX" ] || die "no Wine prefix (WINEPREFIX)"
for tool in wine xdotool import convert; do
  command -v "$tool" >/dev/null || die "$tool is not installed (run scripts/setup.sh)"
done

# Arguments outside ASCII reach Wine as UTF-8; its ANSI code page stays the Western one, which
# has neither Greek nor Cyrillic letters.
export LC_ALL=C.UTF-8

work=$(mktemp -d)
app_pid=
# The updater loads libusb0.dll from beside itself only in a folder that only administrators
# may write to: the runs with the simulated DLL install it under Program Files.
installed="$WINEPREFIX/drive_c/Program Files/flashkeel-wine-test-$$"
env_key='HKCU\Environment'
saved_temp= saved_tmp=
cleanup() {
  if [ -n "$app_pid" ] && kill -0 "$app_pid" 2>/dev/null; then
    kill "$app_pid" 2>/dev/null || true
    wait "$app_pid" 2>/dev/null || true
  fi
  wine reg delete "$driver_key" /f >/dev/null 2>&1 || true
  if [ -n "$saved_temp" ]; then
    wine reg add "$env_key" /v TEMP /t REG_SZ /d "$saved_temp" /f >/dev/null 2>&1 || true
    wine reg add "$env_key" /v TMP /t REG_SZ /d "$saved_tmp" /f >/dev/null 2>&1 || true
  fi
  rm -rf "$work" "$installed"
}
trap cleanup EXIT
mkdir -p "$outdir" "$work/state"

# A Unix path as the Windows programs see it (drive Z: is the root).
winpath() { local p=$1; echo "Z:${p//\//\\}"; }

set_driver_name() {  # name [type], or nothing for no value at all
  wine reg delete "$driver_key" /f >/dev/null 2>&1 || true
  if [ $# -gt 0 ]; then
    wine reg add "$driver_key" /v DisplayName /t "${2:-REG_SZ}" /d "$1" /f >/dev/null 2>&1 \
      || die "could not set the registry value"
  fi
}

# The window's title, size and the places of its controls (relative to the window), as the
# build took them from the code; the file lies beside the updater. The driver notice has the
# updater's size and frame.
window_env="$(dirname "$updater")/updater-window.env"
[ -f "$window_env" ] || die "missing $window_env (build the vornic-updater target)"
. "$window_env"
update_x=$BUTTON_X update_y=$BUTTON_Y

start_app() {  # exe title-regex
  exe=$1
  wine "$1" >"$work/app.log" 2>&1 &
  app_pid=$!
  # A search that meets a window going away (Wine's start-up windows) fails with BadWindow:
  # search again until the window is there.
  local deadline=$((SECONDS + 60))
  wid=
  while [ -z "$wid" ] && [ $SECONDS -lt $deadline ]; do
    wid=$(xdotool search --onlyvisible --name "$2" 2>/dev/null | head -n 1) || true
    [ -n "$wid" ] || sleep 0.5
  done
  [ -n "$wid" ] || die "no window matching '$2' within 60 s"
  for _ in $(seq 1 100); do
    eval "$(xdotool getwindowgeometry --shell "$wid")"
    [ "$WIDTH" = "$WINDOW_WIDTH" ] && [ "$HEIGHT" = "$WINDOW_HEIGHT" ] && break
    sleep 0.1
  done
  # Let the first paints land.
  sleep 1
}

click() { xdotool mousemove --window "$wid" "$1" "$2" click 1; xdotool mousemove 0 0; }

# The close button sits at the title bar's right end. Under Wine the program takes about ten
# seconds to end after it (JUCE's shutdown there), so the waits below are generous.
close_window() { click "$CLOSE_X" "$CLOSE_Y"; }

# Waits for the program to end; fails unless it does within $1 seconds with exit code 0.
wait_exit() {
  local bound=$1 start=$SECONDS rc=0
  while kill -0 "$app_pid" 2>/dev/null; do
    if [ $((SECONDS - start)) -gt "$bound" ]; then
      import -window root "$outdir/$mode-not-closed.png" 2>/dev/null || true
      die "still running ${bound} s after closing"
    fi
    sleep 0.2
  done
  wait "$app_pid" || rc=$?
  app_pid=
  [ "$rc" -eq 0 ] || die "exited with $rc"
  echo "ended $((SECONDS - start)) s after the close request"
}

shot() {  # name -> the window's picture in $outdir/name.png
  import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$outdir/$1.png"
  [ -s "$outdir/$1.png" ] || die "no screenshot"
  echo "screenshot: $outdir/$1.png"
}

pixel() {  # png x y -> #RRGGBB
  convert "$1" -crop "1x1+$2+$3" +repage -depth 8 txt:- | grep -oE '#[0-9A-Fa-f]{6}' | head -n 1
}

# What stands out in a region of a picture: white where a pixel differs clearly (by more than a
# third of the scale) from the region's most common colour, black elsewhere. Text too faint to
# read leaves no ink.
ink() {  # png geometry(WxH+X+Y) out.png
  local bg
  bg=$(convert "$1" -crop "$2" +repage -depth 8 -format %c histogram:info:- \
         | sort -rn | head -n 1 | grep -oE '#[0-9A-Fa-f]{6}' | head -n 1)
  convert "$1" -crop "$2" +repage -alpha off -fuzz 33% -transparent "$bg" -alpha extract -threshold 50% "$3"
}

# Rows with ink in a region, counted as runs (lines of text).
text_lines() {  # png geometry
  local h
  h=$(echo "$2" | sed -E 's/^[0-9]+x([0-9]+).*/\1/')
  ink "$1" "$2" "$work/ink.png"
  # One grey value per row (plain PGM): 0 where the row has no ink.
  convert "$work/ink.png" -scale "1x$h!" -depth 8 -compress none pgm:- \
    | tr -s ' \n' '\n\n' | tail -n +5 \
    | awk 'NF { on = ($1 > 0); if (on && !prev) runs++; prev = on } END { print runs + 0 }'
}

# Right end (x) of the ink in a region, 0 when there is none.
ink_right_edge() {  # png geometry
  local box w x
  ink "$1" "$2" "$work/ink.png"
  # '%@' is WxH+X+Y of what differs from the (black) background.
  box=$(convert "$work/ink.png" -format '%@' info: 2>/dev/null)
  w=${box%%x*}
  x=$(echo "$box" | sed -E 's/^[0-9]+x[0-9]+\+([0-9]+)\+.*/\1/')
  if [ "$w" -le 1 ]; then echo 0; else echo $((x + w)); fi
}

# The driver information window: its picture, the label line (content y 7 to 17, below the
# 4 + 26 pixel frame) and the text area beneath it (from content y 25). Sets label_edge, the
# right end of the label's ink.
check_driver_window() {  # screenshot-name
  local png="$outdir/$1.png" lines
  # The text area left of its scroll bar: eight lines, two of them blank, some wrapped.
  lines=$(text_lines "$png" "460x150+10+60")
  [ "$lines" -ge 6 ] || die "the help text is not readable: $lines lines of text in the picture"
  label_edge=$(ink_right_edge "$png" "490x14+4+35")
}

case "$mode" in
  driver-missing)
    # The updater alone, without libusb0.dll anywhere: it must still start. Beside it, outside
    # Program Files, copies of the system DLLs it imports that are no KnownDLLs, each leaving a
    # marker when loaded: Wine is told to prefer them, as Windows would find them first.
    [ -f "$planted" ] || die "no DLL to plant given"
    cp "$updater" "$work/vornic-updater.exe"
    # (VERSION.dll is left out: Wine's own system DLLs import it at start-up, before any code of
    # the program; resources.sh checks that the updater does not import it.)
    for dll in dxgi.dll winmm.dll; do cp "$planted" "$work/$dll"; done
    set_driver_name
    FLASHKEEL_PLANTED_MARKER=$(winpath "$work/planted-loaded") WINEDLLOVERRIDES="dxgi,winmm=n,b" \
      start_app "$work/vornic-updater.exe" '^Windows Driver Information$'
    [ "$WIDTH" = "$WINDOW_WIDTH" ] && [ "$HEIGHT" = "$WINDOW_HEIGHT" ] \
      || die "window is ${WIDTH}x${HEIGHT}, not ${WINDOW_WIDTH}x${WINDOW_HEIGHT}"
    shot wine-driver-missing
    check_driver_window wine-driver-missing
    edge=$label_edge
    # A readable "Detected driver: " and nothing after it: the ink ends well before the middle.
    [ "$edge" -gt 40 ] && [ "$edge" -lt 200 ] \
      || die "the detected-driver line is not its readable label alone (ink to x=$edge)"
    close_window
    wait_exit 60
    [ ! -e "$work/planted-loaded" ] || die "a DLL planted beside the updater was loaded"
    ;;

  driver-other)
    cp "$updater" "$libusb0" "$work/"
    set_driver_name "$other"
    start_app "$work/$(basename "$updater")" '^Windows Driver Information$'
    shot wine-driver-other
    check_driver_window wine-driver-other
    edge=$label_edge
    # The label now goes on with the other release's name, far beyond the bare label.
    [ "$edge" -gt 250 ] || die "the detected-driver line does not show the installed driver (ink to x=$edge)"
    close_window
    wait_exit 60
    ;;

  driver-types)
    # The accepted name as REG_EXPAND_SZ and as REG_MULTI_SZ is the accepted driver: the main
    # window opens, not the driver window.
    cp "$updater" "$work/"
    for type in REG_EXPAND_SZ REG_MULTI_SZ; do
      set_driver_name "$accepted" $type
      start_app "$work/$(basename "$updater")" "$TITLE_REGEX"
      close_window
      wait_exit 60
      echo "$type: accepted"
    done
    # A name too long for one line wraps onto the next, under the label's start.
    set_driver_name "$other (installed for another device by a driver tool, which replaced the service)"
    start_app "$work/$(basename "$updater")" '^Windows Driver Information$'
    shot wine-driver-long
    lines=$(text_lines "$outdir/wine-driver-long.png" "490x40+4+35")
    [ "$lines" -ge 2 ] || die "the long driver name takes $lines line(s)"
    close_window
    wait_exit 60
    ;;

  update | update-long-temp)
    mkdir -p "$installed"
    cp "$updater" "$libusb0" "$installed/"
    set_driver_name "$accepted"
    # The user's TEMP in a profile folder named in Greek and Cyrillic, outside the ANSI code page.
    reg_value() { wine reg query "$env_key" /v "$1" 2>/dev/null | tr -d '\r' | awk -v n="$1" '$1 == n { $1 = ""; $2 = ""; sub(/^ +/, ""); print }'; }
    saved_temp=$(reg_value TEMP) saved_tmp=$(reg_value TMP)
    [ -n "$saved_temp" ] && [ -n "$saved_tmp" ] || die "could not read TEMP and TMP from the registry"
    temp_win='C:\users\Ελένη Петрова\AppData\Local\Temp'
    profile_temp="$WINEPREFIX/drive_c/users/Ελένη Петрова/AppData/Local/Temp"
    if [ "$mode" = update-long-temp ]; then
      # A TEMP of 279 characters, past what the system hands out: the user's local app-data
      # Temp folder takes its place, never the current drive's root.
      long=$(printf 'a%.0s' $(seq 1 120))
      temp_win="C:\\$long\\$long\\$(printf 'b%.0s' $(seq 1 34))"
      [ ${#temp_win} = 279 ] || die "the long TEMP has ${#temp_win} characters"
      mkdir -p "$WINEPREFIX/drive_c/$long/$long/$(printf 'b%.0s' $(seq 1 34))"
      local_appdata=$(wine cmd /c echo '%LOCALAPPDATA%' 2>/dev/null | tr -d '\r')
      profile_temp=$(winepath -u "$local_appdata\\Temp" 2>/dev/null) || true
      [ -n "$profile_temp" ] && [ -d "$(dirname "$profile_temp")" ] || die "no local app-data folder for '$local_appdata'"
      profile_temp=${profile_temp%/}
      roots_before=$(ls -d /flashkeel-* "$WINEPREFIX"/drive_c/flashkeel-* 2>/dev/null | sort || true)
    fi
    mkdir -p "$profile_temp"
    for name in TEMP TMP; do
      wine reg add "$env_key" /v $name /t REG_SZ /d "$temp_win" /f >/dev/null 2>&1 \
        || die "could not set $name"
    done
    export DFUSIM_STATE; DFUSIM_STATE=$(winpath "$work/state")
    export DFUSIM_LOG; DFUSIM_LOG=$(winpath "$work/usb.log")
    start_app "$installed/$(basename "$updater")" "$TITLE_REGEX"
    [ "$WIDTH" = "$WINDOW_WIDTH" ] && [ "$HEIGHT" = "$WINDOW_HEIGHT" ] \
      || die "window is ${WIDTH}x${HEIGHT}, not ${WINDOW_WIDTH}x${WINDOW_HEIGHT}"
    shot wine-updater-before
    # The updater's windows big enough to be a box (a tooltip is one line high).
    big_windows() {
      local w n=0
      for w in $(xdotool search --onlyvisible --class 'vornic-updater'); do
        eval "$(xdotool getwindowgeometry --shell "$w" | grep HEIGHT)"
        [ "$HEIGHT" -ge 60 ] && n=$((n + 1))
      done
      echo $n
    }
    windows_before=$(big_windows)
    click $update_x $update_y

    deadline=$((SECONDS + 180)) last=-1 done=0
    while [ $SECONDS -lt $deadline ]; do
      size=$(stat -c %s "$work/usb.log" 2>/dev/null || echo 0)
      if [ "$size" = "$last" ] && [ -f "$work/state/flash.bin" ] \
         && wine "$flash_check" "$(winpath "$firmware")" "$(winpath "$work/state/flash.bin")" >/dev/null 2>&1; then
        done=1
        break
      fi
      last=$size
      sleep 2
    done
    [ $done -eq 1 ] || die "the simulated flash did not receive the firmware within 180 s"
    # The start went through: the log ends with the start command and the empty download that
    # makes the pedal leave the bus, and no failure box ("Could not start the target") came up.
    started=0
    for _ in $(seq 1 60); do
      if tail -n 2 "$work/usb.log" | tr -d '\r' | tr '\n' '|' \
         | grep -qE '^[0-9]+ 21 01 [0-9a-f]{4} 0000 5 5 0403010000\|[0-9]+ 21 01 [0-9a-f]{4} 0000 0 0 -\|$'; then
        started=1
        break
      fi
      sleep 1
    done
    if [ $started -ne 1 ]; then
      import -window root "$outdir/wine-updater-no-start.png" 2>/dev/null || true
      cp "$work/usb.log" "$outdir/usb-no-start.log" 2>/dev/null || true
      die "the log does not end with the start: $(tail -n 3 "$work/usb.log")"
    fi
    sleep 3
    windows_after=$(big_windows)
    [ "$windows_after" = "$windows_before" ] \
      || { import -window root "$outdir/wine-updater-box.png" 2>/dev/null || true; die "a box came up after the update"; }
    shot wine-updater
    # The progress bar (panel 10, 55, 480 x 20) has filled on screen: the window kept repainting
    # after its first paint. Its right end changes colour from empty to full.
    before=$(pixel "$outdir/wine-updater-before.png" 480 95)
    after=$(pixel "$outdir/wine-updater.png" 480 95)
    [ -n "$after" ] && [ "$before" != "$after" ] || die "the progress bar did not fill on screen ($before before, $after after)"
    # The firmware file sits in a private folder in the user's TEMP, with CR LF line ends.
    # Exactly one: folders an earlier, killed updater left are removed at start.
    found=$(find "$profile_temp" -path '*/Temp/flashkeel-*/KestrinFirmware.hex')
    if [ "$mode" = update-long-temp ]; then
      [ "$(ls -d /flashkeel-* "$WINEPREFIX"/drive_c/flashkeel-* 2>/dev/null | sort || true)" = "$roots_before" ] \
        || die "a private folder was made at a drive's root"
      rm -rf "$WINEPREFIX/drive_c/$long"
    fi
    [ "$(echo "$found" | grep -c .)" = 1 ] || die "not one firmware file in a private folder under TEMP: $found"
    hexfile=$found
    [ "$(stat -c %s "$hexfile")" = 417382 ] || die "firmware file has $(stat -c %s "$hexfile") bytes, not 417382"
    [ "$(tr -cd '\r' <"$hexfile" | wc -c)" = 9282 ] || die "firmware file lines do not end in CR LF"
    kill -0 "$app_pid" 2>/dev/null || die "the updater ended on its own"
    close_window
    wait_exit 60
    [ ! -e "$hexfile" ] && [ ! -e "$(dirname "$hexfile")" ] || die "the firmware file or its folder stayed behind"
    ;;

  installer)
    rm -rf "$install_dir"
    wine "$installer" /S >"$work/app.log" 2>&1 || die "the installer failed"
    for f in vornic-updater.exe brakka.exe uninstall.exe flashkeel.ico; do
      [ -f "$install_dir/$f" ] || die "not installed: $f"
    done
    [ -f "$start_menu_link" ] || die "no Start-menu entry"
    wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Flashkeel' /v DisplayName >/dev/null 2>&1 \
      || die "no uninstall entry in the registry"

    # The installed programs run (the USB driver is not installed: the updater says so).
    wine "$install_dir/brakka.exe" at32uc3b0128 version >"$work/app.log" 2>&1 || die "the installed brakka.exe failed"
    set_driver_name
    start_app "$install_dir/vornic-updater.exe" '^Windows Driver Information$'
    close_window
    wait_exit 60

    # The uninstaller copies itself away and returns at once; wait for it to finish.
    wine "$install_dir/uninstall.exe" /S >"$work/app.log" 2>&1 || die "the uninstaller failed"
    deadline=$((SECONDS + 60))
    while [ -e "$install_dir" ] || [ -e "$start_menu_link" ]; do
      [ $SECONDS -lt $deadline ] || die "the uninstaller left $(ls "$install_dir" 2>/dev/null | tr '\n' ' ')"
      sleep 0.5
    done
    if wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Flashkeel' >/dev/null 2>&1; then
      die "the uninstall entry stayed in the registry"
    fi
    ;;

  *)
    die "unknown mode"
    ;;
esac

echo "PASS ($mode)"
