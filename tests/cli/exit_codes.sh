#!/usr/bin/env bash
# The README's exit-code table against brakka: every row's code is produced by runs that must
# produce it, and every run here exits with a code the table names for that case.
#   exit_codes.sh README.md BRAKKA LIBDFUSIM
set -uo pipefail
. "$(dirname "$0")/../support/test-lib.sh"
readme=$1 brakka=$2 sim=$3

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# In the sanitizer build the simulated pedal is preloaded ahead of the sanitizer's runtime.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0"

# The rows of the table under "Exit codes": "| CODE | meaning |".
mapfile -t documented < <(awk '/^Exit codes/ { table = 1; next }
  table && /^\| *([0-9]+|other) *\|/ { gsub(/[| ]/, "", $2); print $2; next }
  table && /^$/ && seen { exit }
  table && /^\|/ { seen = 1 }' FS='|' OFS='|' "$readme" | sed 's/^ *//')
[ ${#documented[@]} -gt 0 ] || { echo "no exit-code table found in $readme"; exit 1; }

printf ':0200000480007A\n:10200000000102030405060708090A0B0C0D0E0F58\n:00000001FF\n' >"$work/fw.hex"

covered=" "
# case CODE LABEL [VAR=VALUE...] -- ARGS...: a run that must end with CODE ("other": a code
# that no numbered row names).
case_() {
  local want=$1 label=$2
  shift 2
  local env=()
  while [ "$1" != "--" ]; do env+=("$1"); shift; done
  shift
  rm -rf "$work/state"
  env LD_PRELOAD="$sim" DFUSIM_STATE="$work/state" "${env[@]}" "$brakka" "$@" >/dev/null 2>"$work/err"
  local got=$?
  local ok=1
  if [ "$want" = other ]; then
    case " ${documented[*]} " in *" $got "*) ok=0 ;; esac
    [ "$got" -ne 0 ] || ok=0
  else
    [ "$got" -eq "$want" ] || ok=0
  fi
  if [ $ok -eq 1 ]; then
    echo "PASS $want: $label (exit $got)"
  else
    fail "$want: $label: exit $got"
    sed 's/^/  /' "$work/err" >&2
  fi
  covered+="$want "
}

# says TEXT...: the last run's standard error holds each TEXT, each on a line of its own
# (a failure never hides in the middle of another line).
says() {
  local text
  for text in "$@"; do
    grep -qxF -- "$text" "$work/err" && continue
    echo "FAIL: the run above did not say \"$text\""; sed 's/^/  /' "$work/err"
    failures=$((failures + 1))
  done
}

T=at32uc3b0128
case_ 0 "erase" -- $T erase
case_ 1 "unknown command" -- $T bogus
case_ 1 "--wait 5 apart" -- $T flash --wait 5 "$work/fw.hex"
case_ 2 "no pedal" DFUSIM_DEVICES=0 -- $T erase
case_ 2 "none came in time" DFUSIM_DEVICES=0 -- $T erase --wait=0
case_ 2 "access denied" DFUSIM_FAULTS=open:denied -- $T erase
# The first status after transfer 2 is the erase's, the first after 4 the blank check's.
case_ 3 "erase answered errWRITE" DFUSIM_FAULTS=2:status=3 -- $T erase
case_ 4 "erase answered errERASE" DFUSIM_FAULTS=2:status=4 -- $T erase
# A command that failed and then lost the pedal keeps its own code; both are told.
case_ 255 "unplugged during get" DFUSIM_FAULTS=4:leave -- $T get ID1
says "Error reading AVR32 config information." "The device could not be released at the end: No such device."
case_ 255 "unplugged during flash" DFUSIM_FAULTS=5:leave -- $T flash "$work/fw.hex"
says "Error while flashing." "The device could not be released at the end: No such device."
# The simulated usb_close never fails, as libusb 0.1 on Linux: 5 is seen from the blank check.
case_ 5 "blank check found data" DFUSIM_FAULTS=4:status=5 -- $T erase
case_ 255 "write-protected flash" DFUSIM_WRITE_PROTECT=1 -- $T flash "$work/fw.hex"
case_ 255 "write-protected setfuse" DFUSIM_WRITE_PROTECT=1 -- $T setfuse EPFL 1
case_ 255 "write-protected configure" DFUSIM_WRITE_PROTECT=1 DFUSIM_TARGET=at89c5131 -- at89c5131 configure BSB 1
case_ 255 "missing file" -- $T flash "$work/none.hex"
case_ 255 "read-protected dump" DFUSIM_READ_PROTECT=1 -- $T dump
case_ 255 "setfuse not held" DFUSIM_FAULTS=3:corrupt -- $T setfuse BOOTPROT 5
case_ other "get cannot read" DFUSIM_FAULTS=4:error=-5 -- $T get ID1
case_ other "erase command lost" DFUSIM_FAULTS=2:error=-5 -- $T erase
case_ other "getfuse cannot read" DFUSIM_FAULTS=3:error=-5 -- $T getfuse LOCK
# start: the command block not taken, and taken but its closing request lost.
case_ 255 "start not taken" DFUSIM_FAULTS=2:error=-5 -- $T start
says "The bootloader did not start the application (the command was not taken)."
case_ other "start not finished" DFUSIM_FAULTS=3:error=-5 -- $T start
says "The bootloader did not start the application (it did not finish the command)."
case_ 255 "reset not taken" DFUSIM_FAULTS=2:error=-5 -- $T reset
says "The bootloader did not reset the chip (the command was not taken)."

# Every row has its runs, and no run ends in a code the table leaves out.
for code in "${documented[@]}"; do
  case "$covered" in *" $code "*) ;; *) fail "$code: the table names it, no run here checks it" ;; esac
done
for code in $covered; do
  case " ${documented[*]} " in *" $code "*) ;; *) fail "$code: not in the table" ;; esac
done

finish "every row checked"
