#!/usr/bin/env bash
# Installs the Debian packages that the build and the tests need.
#   setup.sh run    only what building and running the updater needs (the run command)
#   setup.sh        everything the tests need too: the sanitizer and fuzzer toolchain, cmark for
#                   the docs check, avrdude, the packaging tools, the Windows toolchain and Wine with
#                   the Debian source packages the Windows build compiles, and QEMU with Debian's
#                   kernel for the real-bus tests, with the other hosts they run there (usbip,
#                   dfu-util, and fwupd's fwupdtool with gcab for its cabinet; fwupd's daemon and
#                   timer are not used: the tests run fwupdtool alone, inside the guest)
# Idempotent: runs apt-get only for what is missing. Works as root, or as a user with sudo.
set -euo pipefail

mode=${1:-test}
case $mode in
  run | test) ;;
  *) echo "usage: setup.sh [run|test]" >&2; exit 1 ;;
esac

# Building the engine and the updater, and the run command's headless update on Xvfb.
packages=(
  cmake ninja-build g++ pkg-config
  libusb-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  juce-modules-source libfreetype-dev libx11-dev libxrandr-dev libxinerama-dev libxcursor-dev libxext-dev
  patch fonts-dejavu-core librsvg2-bin
  xvfb xdotool x11-utils imagemagick
)
if [ "$mode" = test ]; then
  packages+=(
    clang libclang-rt-14-dev clang-format cmark
    binutils bsdutils
    avrdude fonts-dejavu-extra
    dpkg-dev file lintian desktop-file-utils man-db groff-base
    googletest g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix wine wine64
    libz-mingw-w64-dev nsis osslsigncode icoutils openssl
    qemu-system-x86 busybox-static kmod usbutils usbip dfu-util fwupd gcab
  )
fi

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

[ "$mode" = test ] || exit 0

# The Windows build compiles libjpeg-turbo and libpng from Debian's source packages.
"$(dirname "$0")/fetch-windows-sources.sh"
# The real-bus tests boot Debian's kernel: fetch it once.
"$(dirname "$0")/usb-vm.sh" --fetch
