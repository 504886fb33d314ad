#!/usr/bin/env bash
# The installer under Wine as a user meets it: a custom folder, an upgrade over it, a stale copy's
# uninstaller, a running updater, and the uninstall.
#   installer.sh INSTALLER.exe
# Needs DISPLAY (scripts/with-xvfb.sh) and WINEPREFIX (a prefix made by wineboot).
set -euo pipefail
installer=$1

uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Flashkeel'
# Wine quotes an argument that has a space, and NSIS reads /D= only unquoted: no space here.
custom_win='C:\Tools\Flashkeel'
custom="$WINEPREFIX/drive_c/Tools/Flashkeel"
default="$WINEPREFIX/drive_c/Program Files/Flashkeel"
start_menu_link="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Vornic Updater.lnk"
files=(vornic-updater.exe brakka.exe uninstall.exe flashkeel.ico)

work=$(mktemp -d)
app_pid=
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
cleanup() {
  if [ -n "$app_pid" ] && kill -0 "$app_pid" 2>/dev/null; then
    kill "$app_pid" 2>/dev/null || true
    wait "$app_pid" 2>/dev/null || true
  fi
  wine reg delete "$uninstall_key" /f >/dev/null 2>&1 || true
  rm -rf "$work" "$WINEPREFIX/drive_c/Tools" "$default" "$start_menu_link"
}
trap cleanup EXIT
[ -n "${DISPLAY:-}" ] || fail "no display"
[ -n "${WINEPREFIX:-}" ] && [ -d "$WINEPREFIX" ] || fail "no Wine prefix (WINEPREFIX)"
cleanup
trap cleanup EXIT
mkdir -p "$work"

reg_value() {  # name -> data of the uninstall entry's value, or nothing
  { wine reg query "$uninstall_key" /v "$1" 2>/dev/null || true; } | tr -d '\r' \
    | sed -nE "s/^ +$1 +REG_[A-Z_]+ +(.*)$/\1/p"
}
# Uninstall entries that name Flashkeel, whatever their key.
entries() {
  { wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s 2>/dev/null || true; } \
    | tr -d '\r' | grep -cE '^ +DisplayName +REG_SZ +Flashkeel' || true
}
expect_installed_in() {  # unix-dir windows-dir
  for f in "${files[@]}"; do
    [ -f "$1/$f" ] || fail "not installed in $2: $f"
  done
  [ "$(reg_value InstallLocation)" = "$2" ] || fail "InstallLocation is '$(reg_value InstallLocation)', not '$2'"
  [ "$(entries)" = 1 ] || fail "$(entries) uninstall entries, not one"
  [ -f "$start_menu_link" ] || fail "no Start-menu entry"
}

# Into a folder of the user's choice.
wine "$installer" /S "/D=$custom_win" >"$work/log" 2>&1 || fail "the installer failed"
expect_installed_in "$custom" "$custom_win"
[ ! -e "$default" ] || fail "files went to $default as well"
size=$(reg_value EstimatedSize)
[ -n "$size" ] && [ $((size)) -gt 1000 ] || fail "EstimatedSize is '$size', not the size in KB"
echo "installed in $custom_win, EstimatedSize $((size)) KB"

# Again, without a folder: the installed copy is replaced where it is.
echo "the user's file" >"$custom/notes.txt"
wine "$installer" /S >"$work/log" 2>&1 || fail "the second install failed"
expect_installed_in "$custom" "$custom_win"
[ ! -e "$default" ] || fail "the upgrade made a second copy in $default"
[ -f "$custom/notes.txt" ] || fail "the upgrade removed a file of the user's"
echo "upgraded in place: one copy, one uninstall entry"

# The uninstaller of a stale copy elsewhere leaves the live copy's entry and Start-menu link.
mkdir -p "$work/stale"
cp "$custom/uninstall.exe" "$work/stale/"
wine "$work/stale/uninstall.exe" /S "_?=Z:${work//\//\\}\\stale" >"$work/log" 2>&1 \
  || fail "the stale copy's uninstaller failed"
expect_installed_in "$custom" "$custom_win"
echo "a stale copy's uninstaller left the live copy registered"

# While the updater runs, neither the installer nor the uninstaller touches its files.
wine reg delete 'HKLM\SYSTEM\CurrentControlSet\Services\libusb0' /f >/dev/null 2>&1 || true
wine "$custom/vornic-updater.exe" >"$work/app.log" 2>&1 &
app_pid=$!
# A search that meets a window going away fails (BadWindow): search again until it appears.
deadline=$((SECONDS + 60))
until xdotool search --onlyvisible --name '^Windows Driver Information$' >/dev/null 2>&1; do
  [ $SECONDS -lt $deadline ] || fail "the installed updater did not open its window"
  sleep 0.5
done
before=$(md5sum <"$custom/vornic-updater.exe")
rc=0
wine "$installer" /S >"$work/log" 2>&1 || rc=$?
[ $rc -ne 0 ] || fail "the installer went ahead while the updater ran"
rc=0
wine "$custom/uninstall.exe" /S "_?=$custom_win" >"$work/log" 2>&1 || rc=$?
[ $rc -ne 0 ] || fail "the uninstaller went ahead while the updater ran"
[ "$(md5sum <"$custom/vornic-updater.exe")" = "$before" ] || fail "the running updater's program was replaced"
expect_installed_in "$custom" "$custom_win"
kill -0 "$app_pid" 2>/dev/null || fail "the updater ended"
echo "refused while the updater ran (exit code $rc)"
kill "$app_pid"
wait "$app_pid" 2>/dev/null || true
app_pid=

# The uninstall leaves nothing.
rm "$custom/notes.txt"
wine "$custom/uninstall.exe" /S >"$work/log" 2>&1 || fail "the uninstaller failed"
deadline=$((SECONDS + 60))
while [ -e "$custom" ] || [ -e "$start_menu_link" ]; do
  [ $SECONDS -lt $deadline ] || fail "the uninstaller left $(ls "$custom" 2>/dev/null | tr '\n' ' ')"
  sleep 0.5
done
[ "$(entries)" = 0 ] || fail "the uninstall entry stayed"
echo PASS
