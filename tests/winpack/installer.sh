#!/usr/bin/env bash
# The installer under Wine as a user meets it: a custom folder with the licence and notices, an
# upgrade over it, an older release over it, a stale copy's uninstaller, a running updater or
# brakka, and the uninstall.
#   installer.sh INSTALLER.exe STAND-IN.exe OLDER-INSTALLER.exe (1.9.0)
# Needs DISPLAY (scripts/with-xvfb.sh) and WINEPREFIX (a prefix made by wineboot).
set -euo pipefail
. "$(dirname "$0")/../support/test-lib.sh"
test_name="installer"
installer=$1 stand_in=$2 older=$3

uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Flashkeel'
# Wine quotes an argument that has a space, and NSIS reads /D= only unquoted: no space here.
custom_win='C:\Tools\Flashkeel'
custom="$WINEPREFIX/drive_c/Tools/Flashkeel"
default="$WINEPREFIX/drive_c/Program Files/Flashkeel"
start_menu_link="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Vornic Updater.lnk"
files=(vornic-updater.exe brakka.exe uninstall.exe flashkeel.ico LICENSE.txt THIRD-PARTY-NOTICES.txt)

work=$(mktemp -d)
app_pid=
stand_in_pid=
cleanup() {
  if [ -n "$stand_in_pid" ] && kill -0 "$stand_in_pid" 2>/dev/null; then
    kill "$stand_in_pid" 2>/dev/null || true
    wait "$stand_in_pid" 2>/dev/null || true
  fi
  if [ -n "$app_pid" ] && kill -0 "$app_pid" 2>/dev/null; then
    kill "$app_pid" 2>/dev/null || true
    wait "$app_pid" 2>/dev/null || true
  fi
  wine reg delete "$uninstall_key" /f >/dev/null 2>&1 || true
  rm -rf "$work" "$WINEPREFIX/drive_c/Tools" "$default" "$start_menu_link"
}
trap cleanup EXIT
[ -n "${DISPLAY:-}" ] || die "no display"
[ -n "${WINEPREFIX:-}" ] && [ -d "$WINEPREFIX" ] || die "no Wine prefix (WINEPREFIX)"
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
    [ -f "$1/$f" ] || die "not installed in $2: $f"
  done
  [ "$(reg_value InstallLocation)" = "$2" ] || die "InstallLocation is '$(reg_value InstallLocation)', not '$2'"
  [ "$(entries)" = 1 ] || die "$(entries) uninstall entries, not one"
  [ -f "$start_menu_link" ] || die "no Start-menu entry"
}

# Into a folder of the user's choice.
wine "$installer" /S "/D=$custom_win" >"$work/log" 2>&1 || die "the installer failed"
expect_installed_in "$custom" "$custom_win"
[ ! -e "$default" ] || die "files went to $default as well"
size=$(reg_value EstimatedSize)
[ -n "$size" ] && [ $((size)) -gt 1000 ] || die "EstimatedSize is '$size', not the size in KB"
echo "installed in $custom_win, EstimatedSize $((size)) KB"

# The product's licence and each statically linked part's, in full.
grep -q "GNU GENERAL PUBLIC LICENSE" "$custom/LICENSE.txt" && grep -q "Version 3, 29 June 2007" "$custom/LICENSE.txt" \
  || die "LICENSE.txt is not the GPL, version 3"
for words in "==== JUCE 7" "==== libjpeg-turbo" "Independent JPEG Group" "==== libpng" \
             "PNG Reference Library License" "==== zlib" "Jean-loup Gailly" "==== The MinGW-w64 runtime and winpthreads" \
             "GCC Runtime Library Exception"; do
  grep -qF "$words" "$custom/THIRD-PARTY-NOTICES.txt" || die "THIRD-PARTY-NOTICES.txt lacks \"$words\""
done
echo "the licence and the third-party notices are installed"

# An older release over this one: refused when silent (exit code 2), asked otherwise, where No
# (the default button, Return) leaves it as it was.
before=$(md5sum "$custom/vornic-updater.exe" "$custom/brakka.exe")
rc=0
wine "$older" /S >"$work/log" 2>&1 || rc=$?
[ $rc = 2 ] || die "the older installer ended with $rc in silent mode, not 2"
[ "$(reg_value DisplayVersion)" != 1.9.0 ] || die "the older installer recorded 1.9.0"
wine "$older" >"$work/log" 2>&1 &
older_pid=$!
deadline=$((SECONDS + 60))
until box=$(xdotool search --onlyvisible --name '^Flashkeel 1\.9\.0 Setup$' 2>/dev/null | head -n 1) && [ -n "$box" ]; do
  [ $SECONDS -lt $deadline ] || { kill "$older_pid"; die "the older installer asked nothing"; }
  sleep 0.5
done
xdotool windowfocus --sync "$box" key Return 2>/dev/null || xdotool key Return
deadline=$((SECONDS + 30))
while kill -0 "$older_pid" 2>/dev/null; do
  [ $SECONDS -lt $deadline ] || { kill "$older_pid"; die "the older installer went on after No"; }
  sleep 0.5
done
rc=0
wait "$older_pid" || rc=$?
[ $rc = 2 ] || die "the older installer ended with $rc after No, not 2"
[ "$(md5sum "$custom/vornic-updater.exe" "$custom/brakka.exe")" = "$before" ] || die "the older release replaced the programs"
[ "$(reg_value DisplayVersion)" != 1.9.0 ] || die "the older installer recorded 1.9.0 after No"
echo "an older release was refused silently and asked about otherwise"

# Again, without a folder: the installed copy is replaced where it is.
echo "the user's file" >"$custom/notes.txt"
wine "$installer" /S >"$work/log" 2>&1 || die "the second install failed"
expect_installed_in "$custom" "$custom_win"
[ ! -e "$default" ] || die "the upgrade made a second copy in $default"
[ -f "$custom/notes.txt" ] || die "the upgrade removed a file of the user's"
echo "upgraded in place: one copy, one uninstall entry"

# The uninstaller of a stale copy elsewhere leaves the live copy's entry and Start-menu link.
mkdir -p "$work/stale"
cp "$custom/uninstall.exe" "$work/stale/"
wine "$work/stale/uninstall.exe" /S "_?=Z:${work//\//\\}\\stale" >"$work/log" 2>&1 \
  || die "the stale copy's uninstaller failed"
expect_installed_in "$custom" "$custom_win"
echo "a stale copy's uninstaller left the live copy registered"

# While the updater runs, neither the installer nor the uninstaller touches its files.
wine reg delete 'HKLM\SYSTEM\CurrentControlSet\Services\libusb0' /f >/dev/null 2>&1 || true
wine "$custom/vornic-updater.exe" >"$work/app.log" 2>&1 &
app_pid=$!
# A search that meets a window going away fails (BadWindow): search again until it appears.
deadline=$((SECONDS + 60))
until xdotool search --onlyvisible --name '^Windows Driver Information$' >/dev/null 2>&1; do
  [ $SECONDS -lt $deadline ] || die "the installed updater did not open its window"
  sleep 0.5
done
before=$(md5sum <"$custom/vornic-updater.exe")
rc=0
wine "$installer" /S >"$work/log" 2>&1 || rc=$?
[ $rc -ne 0 ] || die "the installer went ahead while the updater ran"
rc=0
wine "$custom/uninstall.exe" /S "_?=$custom_win" >"$work/log" 2>&1 || rc=$?
[ $rc -ne 0 ] || die "the uninstaller went ahead while the updater ran"
[ "$(md5sum <"$custom/vornic-updater.exe")" = "$before" ] || die "the running updater's program was replaced"
expect_installed_in "$custom" "$custom_win"
kill -0 "$app_pid" 2>/dev/null || die "the updater ended"
echo "refused while the updater ran (exit code $rc)"
kill "$app_pid"
wait "$app_pid" 2>/dev/null || true
app_pid=

# A running brakka.exe (a stand-in in its place) holds the upgrade and the uninstall off just
# the same: nothing replaced, nothing removed, the entry kept, exit code 2.
cp "$stand_in" "$custom/brakka.exe"
wine "$custom/brakka.exe" 300 >/dev/null 2>&1 &
stand_in_pid=$!
sleep 2
kill -0 "$stand_in_pid" 2>/dev/null || die "the stand-in brakka.exe did not stay"
held=$(md5sum <"$custom/brakka.exe")
updater=$(md5sum <"$custom/vornic-updater.exe")
rc=0
wine "$installer" /S >"$work/log" 2>&1 || rc=$?
[ $rc = 2 ] || die "the installer ended with $rc while brakka.exe ran, not 2"
rc=0
wine "$custom/uninstall.exe" /S "_?=$custom_win" >"$work/log" 2>&1 || rc=$?
[ $rc = 2 ] || die "the uninstaller ended with $rc while brakka.exe ran, not 2"
# As the uninstall entry runs it (the uninstaller copies itself away first and is not waited for).
wine "$custom/uninstall.exe" /S >"$work/log" 2>&1 || true
sleep 5
[ "$(md5sum <"$custom/brakka.exe")" = "$held" ] || die "the running brakka.exe was replaced"
[ "$(md5sum <"$custom/vornic-updater.exe")" = "$updater" ] || die "the updater was replaced or removed while brakka.exe ran"
expect_installed_in "$custom" "$custom_win"
echo "refused while brakka.exe ran (exit code 2)"
kill "$stand_in_pid"
wait "$stand_in_pid" 2>/dev/null || true
stand_in_pid=

# The uninstall leaves nothing.
rm "$custom/notes.txt"
wine "$custom/uninstall.exe" /S >"$work/log" 2>&1 || die "the uninstaller failed"
deadline=$((SECONDS + 60))
while [ -e "$custom" ] || [ -e "$start_menu_link" ]; do
  [ $SECONDS -lt $deadline ] || die "the uninstaller left $(ls "$custom" 2>/dev/null | tr '\n' ' ')"
  sleep 0.5
done
[ "$(entries)" = 0 ] || die "the uninstall entry stayed"
echo PASS
