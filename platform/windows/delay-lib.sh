#!/usr/bin/env bash
# Makes a delay-load import library for a system DLL from MinGW's import library of it: the
# program then loads the DLL at its first call, under the DLL search the program has set.
#   delay-lib.sh NM DLLTOOL IMPORT_LIB DLL_NAME OUT_LIB
set -euo pipefail
nm=$1 dlltool=$2 import_lib=$3 dll=$4 out=$5

def="$out.def"
{
  echo "LIBRARY $dll"
  echo "EXPORTS"
  "$nm" "$import_lib" | awk '$2 == "T" { print $3 }' | sort -u
} >"$def"
[ "$(wc -l <"$def")" -gt 2 ] || { echo "delay-lib.sh: no functions in $import_lib" >&2; exit 1; }
"$dlltool" --input-def "$def" --output-delaylib "$out.new" --dllname "$dll"
mv "$out.new" "$out"
