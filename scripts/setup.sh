#!/usr/bin/env bash
# Installs the Debian packages that the build, the tests and the demo need, and fetches the Debian
# source packages that the Windows build compiles.
# Idempotent: runs apt-get only for what is missing. Works as root, or as a user with sudo.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  libusb-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev clang-format
  juce-modules-source libfreetype-dev libx11-dev libxrandr-dev libxinerama-dev libxcursor-dev libxext-dev
  xvfb xdotool x11-utils imagemagick
  binutils bsdutils
  avrdude
  dpkg-dev file lintian desktop-file-utils man-db groff-base
  googletest g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix wine wine64
  libz-mingw-w64-dev nsis librsvg2-bin
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -eq 0 ]; then
    as_root=()
  elif command -v sudo >/dev/null 2>&1; then
    as_root=(sudo)
  else
    echo "setup: need root or sudo to install: ${missing[*]}" >&2
    exit 1
  fi

  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  "${as_root[@]}" apt-get update -qq
  "${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The Windows build compiles libjpeg-turbo and libpng from Debian's source packages.
"$(dirname "$0")/fetch-windows-sources.sh"
