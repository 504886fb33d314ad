#!/usr/bin/env bash
# The Windows programs carry their resources: the icon (the installer's, made from our SVG),
# version information with the project's version, and the manifest.
#   resources.sh VERSION ICON.ico PROGRAM.exe...
set -euo pipefail
. "$(dirname "$0")/../support/test-lib.sh"
test_name="resources"
version=$1 icon=$2
shift 2

command -v wrestool >/dev/null || die "wrestool is not installed (icoutils; run scripts/setup.sh)"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
IFS=. read -r major minor patch <<<"$version"

for exe in "$@"; do
  name=$(basename "$exe")
  # The icon: the same pictures as the Start-menu icon, the first (and only) icon group.
  # Compared picture by picture: wrestool pads the file it rebuilds.
  rm -rf "$work/carried" "$work/built"
  mkdir "$work/carried" "$work/built"
  wrestool -x --type=group_icon "$exe" >"$work/carried/icon.ico" 2>/dev/null || true
  [ -s "$work/carried/icon.ico" ] || die "$name has no icon"
  cp "$icon" "$work/built/icon.ico"
  icotool -x -o "$work/carried" "$work/carried/icon.ico" && icotool -x -o "$work/built" "$work/built/icon.ico" \
    || die "could not read the icons"
  [ "$(ls "$work/built" | wc -l)" -ge 5 ] || die "$icon has fewer than four pictures"
  diff -r -x icon.ico "$work/carried" "$work/built" >/dev/null || die "$name's icon is not $icon"

  # VERSIONINFO: the fixed part (VS_FIXEDFILEINFO, after its signature 0xFEEF04BD) holds the file
  # version as major<<16|minor, patch<<16|0; the strings are UTF-16.
  wrestool -x --raw --type=version "$exe" >"$work/version.bin" 2>/dev/null || true
  [ -s "$work/version.bin" ] || die "$name has no version information"
  fixed=$(od -An -tx1 -v "$work/version.bin" | tr -d ' \n' | grep -oE 'bd04effe.{24}' | head -n 1)
  expected=$(printf 'bd04effe00000100%02x%02x%02x%02x%02x%02x%02x%02x' \
    $((minor & 255)) $((minor >> 8)) $((major & 255)) $((major >> 8)) 0 0 $((patch & 255)) $((patch >> 8)))
  [ "$fixed" = "$expected" ] || die "$name's file version is not $version.0 ($fixed)"
  strings=$(iconv -f UTF-16LE -t UTF-8 "$work/version.bin" 2>/dev/null | tr '\0' '\n' || true)
  for want in "FileVersion" "$version" "ProductName" "Flashkeel" "OriginalFilename" "$name"; do
    grep -qF "$want" <<<"$strings" || die "$name's version information lacks '$want'"
  done

  # The manifest, as resource 1 (the one Windows reads for a program).
  wrestool -x --raw --type=24 --name=1 "$exe" >"$work/manifest.xml" 2>/dev/null || true
  [ -s "$work/manifest.xml" ] || die "$name has no manifest"
  for want in 'level="asInvoker"' \
              '>PerMonitorV2' \
              'name="Microsoft.Windows.Common-Controls" version="6.0.0.0"' \
              '{35138b9a-5d96-4fbd-8e2d-a2440225f93a}' \
              '{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}' \
              '>UTF-8</activeCodePage>' \
              '<longPathAware xmlns="http://schemas.microsoft.com/SMI/2016/WindowsSettings">true</longPathAware>'; do
    grep -qF -- "$want" <(tr -s ' \n' ' ' <"$work/manifest.xml") || die "$name's manifest lacks $want"
  done
  if command -v xmllint >/dev/null; then
    xmllint --noout "$work/manifest.xml" || die "$name's manifest is not well-formed XML"
  fi

  # The system DLLs that are no KnownDLLs are delay-loaded from the system folder, never imported
  # (a copy beside the program would load first).
  if [ "$name" = vornic-updater.exe ]; then
    imports=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z')
    [ -n "$imports" ] || die "could not read $name's imports"
    for dll in dxgi.dll version.dll winmm.dll; do
      ! grep -qx "$dll" <<<"$imports" || die "$name imports $dll"
    done
  fi
  echo "$name: icon, version $version, manifest"
done
echo PASS
