#!/usr/bin/env bash
# Builds Flashkeel for 64-bit Windows with MinGW-w64: the image libraries from Debian's sources,
# vornic-updater.exe, brakka.exe, the simulated pedal as libusb0.dll, the test programs and the
# NSIS installer. Usage: build-windows.sh [BUILD_DIR]   (default build-win/)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${1:-$root/build-win}
case "$build" in /*) ;; *) build="$root/$build" ;; esac

./scripts/setup.sh

launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/windows/mingw-w64-x86_64.cmake" "${launcher[@]}" >/dev/null
cmake --build "$build" -j "${FLASHKEEL_JOBS:-2}"

echo
echo "Windows build in $build:"
for f in source/application/vornic-updater.exe dfu_windows/brakka.exe simulator/libusb0.dll \
         "flashkeel-*-setup.exe"; do
  for path in "$build"/$f; do
    if [ -f "$path" ]; then echo "  $path"; else echo "  missing: $path" >&2; exit 1; fi
  done
done
