#!/usr/bin/env bash
# A crash leaves a minidump in the given folder, and the folder keeps only the last five.
#   crash_report.sh CRASH_REPORT_TEST.exe
# Needs WINEPREFIX.
set -uo pipefail
. "$(dirname "$0")/../support/test-lib.sh"
test_name="crash_report"
program=$1

[ -n "${WINEPREFIX:-}" ] && [ -d "$WINEPREFIX" ] || die "no Wine prefix (WINEPREFIX)"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
folder="$work/Flashkeel"
mkdir -p "$folder"
winfolder=$(printf 'Z:%s' "$folder" | tr / '\\')
# Four older dumps of an earlier day, and a file of the user's that must stay.
for day in 01 02 03 04; do echo old >"$folder/crash-202601${day}-120000-1.dmp"; done
echo mine >"$folder/notes.txt"

for run in 1 2; do
  wine "$program" "$winfolder" >"$work/out" 2>&1
  code=$?
  # The process ends with the access violation's code (0xC0000005), cut to 8 bits.
  [ "$code" = 5 ] || die "run $run ended with $code: $(cat "$work/out")"
  sleep 1  # one second apart: the names tell them apart and sort by time
done

mapfile -t dumps < <(cd "$folder" && ls crash-*.dmp)
[ ${#dumps[@]} = 5 ] || die "${#dumps[@]} dumps kept, not 5: ${dumps[*]}"
[ "${dumps[0]}" = crash-20260102-120000-1.dmp ] || die "not the oldest went first: ${dumps[*]}"
new=0
for dump in "${dumps[@]}"; do
  [ "$(head -c 4 "$folder/$dump")" = MDMP ] && new=$((new + 1))
done
[ $new = 2 ] || die "$new of the dumps are minidumps (MDMP), not 2"
[ -f "$folder/notes.txt" ] || die "the user's file went"
echo PASS
