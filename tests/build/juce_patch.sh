#!/usr/bin/env bash
# cmake/JucePatch.cmake against a fake installed module in a tiny project: the patched copy is
# made once, kept while nothing changes, and made again (with fresh file times) when the
# installed module changes the way dpkg changes it, through the build's own configure check.
#   juce_patch.sh SOURCE_DIR CMAKE
set -euo pipefail
. "$(dirname "$0")/../support/test-lib.sh"
src=$1 cmake=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/juce-patch.XXXXXX")
trap 'rm -rf "$work"' EXIT
installed=$work/modules/fake_module/native/one.cpp
copy=$work/build/juce-patched/fake_module/native/one.cpp
unpatched_copy=$work/build/juce-patched/fake_module/two.h

mkdir -p "$(dirname "$installed")" "$work/project"
printf 'int first() { return 1; }\nint second() { return 2; }\nint third() { return 3; }\n' >"$installed"
echo 'int two();' >"$work/modules/fake_module/two.h"
touch -d '2001-01-01 00:00' "$work/modules/fake_module/two.h"
cat >"$work/fix.patch" <<'PATCH'
--- a/native/one.cpp
+++ b/native/one.cpp
@@ -1,3 +1,3 @@
 int first() { return 1; }
-int second() { return 2; }
+int second() { return 22; }
 int third() { return 3; }
PATCH
cat >"$work/project/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.22)
project(juce_patch_check LANGUAGES NONE)
include($src/cmake/JucePatch.cmake)
flashkeel_patch_juce_module(fake_module $work/fix.patch)
CMAKE

diagnose() { if [ -f "$work/log" ]; then sed 's/^/  | /' "$work/log"; fi; }

"$cmake" -S "$work/project" -B "$work/build" -G Ninja \
  -DFLASHKEEL_JUCE_MODULES_DIR="$work/modules" >"$work/log" 2>&1 || die "first configure"
grep -qx 'int second() { return 22; }' "$copy" || die "the copy is not patched"
touch "$work/build/juce-patched/fake_module/kept"
echo "first configure: patched copy made"

# Nothing changed: neither a configure nor a build remakes the copy.
"$cmake" "$work/build" >"$work/log" 2>&1 || die "second configure"
"$cmake" --build "$work/build" >"$work/log" 2>&1 || die "build without changes"
[ -e "$work/build/juce-patched/fake_module/kept" ] || die "an unchanged module made the copy again"
echo "unchanged module: copy kept"

# A package update: the new file arrives with its packaged, old time and is renamed into place.
sleep 1
printf 'int first() { return 100; }\nint second() { return 2; }\nint third() { return 3; }\n' >"$installed.dpkg-new"
touch -d '2001-01-01 00:00' "$installed.dpkg-new"
mv "$installed.dpkg-new" "$installed"
touch "$work/before-update"
"$cmake" --build "$work/build" >"$work/log" 2>&1 || die "build after the update"
grep -q 'Re-running CMake' "$work/log" || die "the update did not re-run configure"
[ ! -e "$work/build/juce-patched/fake_module/kept" ] || die "the update left the old copy"
grep -qx 'int first() { return 100; }' "$copy" || die "the copy lacks the installed change"
grep -qx 'int second() { return 22; }' "$copy" || die "the new copy is not patched"
[ "$unpatched_copy" -nt "$work/before-update" ] || die "the new copy kept an installed file's old time"
echo "updated module: configure re-ran and the copy was made again"
