#!/usr/bin/env bash
# Writes the licence texts that go with the Windows programs, with Windows line ends:
# LICENSE.txt (the product's) and THIRD-PARTY-NOTICES.txt (what is linked into the programs,
# each part with its licence in full, as the sources the build used carry it).
#   notices.sh OUT_DIR LICENSE JPEG_SOURCE_DIR PNG_SOURCE_DIR
set -euo pipefail
dir=$1 license=$2 jpeg=$3 png=$4
out=$dir/THIRD-PARTY-NOTICES.txt

[ -s "$license" ] || { echo "notices.sh: missing $license" >&2; exit 1; }
sed 's/\r$//; s/$/\r/' "$license" >"$dir/LICENSE.txt.new"
mv "$dir/LICENSE.txt.new" "$dir/LICENSE.txt"

# Part: title, then the files that hold its licence and copyright.
parts=(
  "JUCE 7 (vornic-updater.exe; used under the GNU GPL, version 3)|/usr/share/doc/juce-modules-source/copyright"
  "libjpeg-turbo (vornic-updater.exe)|$jpeg/LICENSE.md|$jpeg/README.ijg"
  "libpng (vornic-updater.exe)|$png/LICENSE"
  "zlib (vornic-updater.exe)|/usr/share/doc/libz-mingw-w64/copyright"
  "The MinGW-w64 runtime and winpthreads (both programs)|/usr/share/doc/mingw-w64-x86-64-dev/copyright"
  "GCC's runtime libraries, libstdc++ and libgcc (both programs; the GCC Runtime Library Exception applies)|/usr/share/doc/gcc-mingw-w64-base/copyright"
)

{
  printf 'Flashkeel for Windows: third-party notices\r\n\r\n'
  printf 'Flashkeel is free software under the GNU General Public License, version 3 (LICENSE.txt).\r\n'
  printf 'vornic-updater.exe and brakka.exe are linked statically with the parts below; each part\r\n'
  printf 'follows with its copyright and licence as its sources carry them.\r\n'
  for part in "${parts[@]}"; do
    IFS='|' read -r -a fields <<<"$part"
    printf '\r\n\r\n==== %s ====\r\n' "${fields[0]}"
    for file in "${fields[@]:1}"; do
      [ -s "$file" ] || { echo "notices.sh: missing $file" >&2; exit 1; }
      printf '\r\n'
      sed 's/\r$//; s/$/\r/' "$file"
    done
  done
} >"$out.new"
mv "$out.new" "$out"
