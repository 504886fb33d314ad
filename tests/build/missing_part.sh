#!/usr/bin/env bash
# Configures a copy of the tree with one part taken away at a time: configuring must fail and
# name the missing file. A folder under tests/ that the list leaves out must fail too, and the
# complete copy must configure with the HEX tests in it.
#   missing_part.sh SOURCE_DIR CMAKE APP(ON|OFF) C_COMPILER CXX_COMPILER
set -euo pipefail
. "$(dirname "$0")/../support/test-lib.sh"
src=$1 cmake=$2 app=$3 cc=$4 cxx=$5
work=$(mktemp -d "${TMPDIR:-/tmp}/missing-part.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/src"

# The tree as it stands, uncommitted changes included, without build trees or fetched sources.
if git -C "$src" rev-parse --show-toplevel >/dev/null 2>&1; then
  (cd "$src" && git ls-files -z --cached --others --exclude-standard |
     tar --null -T - --ignore-failed-read -cf - 2>/dev/null) | tar -xf - -C "$work/src"
else
  (cd "$src" && tar --exclude='./build*' --exclude=./.git --exclude=./.windows-sources \
     --exclude=./.usb-vm -cf - .) | tar -xf - -C "$work/src"
fi

diagnose() { sed 's/^/  | /' "$work/log"; }
configure() {
  "$cmake" -S "$work/src" -B "$work/build" -G Ninja -DFLASHKEEL_APP="$app" \
    -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" >"$work/log" 2>&1
}

expect_missing() {
  local part=$1
  mv "$work/src/$part" "$work/aside"
  if configure; then die "configured without $part"; fi
  grep -qF "Missing part of the build: $part" "$work/log" || die "no message naming $part"
  mv "$work/aside" "$work/src/$part"
  echo "without $part: configuring fails and names it"
}

expect_missing tests/hex/CMakeLists.txt
expect_missing dfu_windows/commands/main.cpp
expect_missing simulator/model/sim_platform.posix.cpp
if [ "$app" = ON ]; then
  expect_missing source/application/job.cmake
fi

mkdir "$work/src/tests/unlisted"
echo 'message(FATAL_ERROR "an unlisted area was added")' >"$work/src/tests/unlisted/CMakeLists.txt"
if configure; then die "configured with an unlisted area"; fi
grep -qF "tests/unlisted/CMakeLists.txt is not in the list of parts in" "$work/log" ||
  die "no message naming tests/unlisted/CMakeLists.txt"
rm -r "$work/src/tests/unlisted"
echo "with an unlisted tests/unlisted: configuring fails and names it"

configure || die "the complete tree does not configure"
grep -q 'intel_hex_test' "$work/build/build.ninja" || die "the complete tree has no HEX tests"
echo "the complete tree configures, HEX tests included"
