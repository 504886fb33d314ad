#!/usr/bin/env bash
# Runs a script on a real Linux USB stack: boots Debian's own kernel in a throwaway QEMU guest
# with the kernel's virtual USB controller (dummy_hcd: a device controller and a host controller
# wired together), shares this machine's root read-only, and runs SCRIPT as root in a chroot of
# it. Whatever SCRIPT binds to the device controller (dfusim-gadget) is enumerated by the guest's
# own usbcore and reached through usbfs by the system's libusb, as on a user's machine. The
# guest also has USB/IP's virtual host controller (vhci_hcd), where dfusim-usbip attaches pedals.
#
#   usb-vm.sh [--timeout SECONDS] [--memory MB] [--rw DIR]... SCRIPT [ARG...]
#   usb-vm.sh --fetch      fetch and cache the kernel and build the initramfs, then exit
#
# SCRIPT runs in the current directory with the current environment (HOME becomes a fresh
# folder). Writable in the guest: /tmp, /run, /var/tmp, /dev/shm, and each --rw DIR (shared
# with this machine at the same path). Its standard output and error come out here, and its
# exit status is ours; 124 when the guest had to be killed after the time-out (default 300 s).
# The guest's console goes to $USB_VM_CONSOLE if set, and is shown when SCRIPT's status is lost.
#
# The kernel is the one Debian's linux-image-amd64 depends on, resolved when first fetched (it
# moves with point releases); only vmlinuz and the modules below are kept, in .usb-vm/ (or
# $FLASHKEEL_USB_VM_CACHE). There is no KVM on our machines: the guest runs under TCG, where one
# virtual CPU boots faster than two.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cache=${FLASHKEEL_USB_VM_CACHE:-$root/.usb-vm}
modules=(virtio_pci 9pnet_virtio 9p dummy_hcd usb_f_fs vhci_hcd)

die() {
  echo "usb-vm: $*" >&2
  exit 2
}

for tool in qemu-system-x86_64 depmod modprobe; do
  command -v "$tool" >/dev/null 2>&1 || die "$tool is not installed (run scripts/setup.sh)"
done
[ -x /bin/busybox ] || die "busybox-static is not installed (run scripts/setup.sh)"

# Fetches the kernel package once and keeps vmlinuz and the modules the guest loads, in load order.
fetch_kernel() {
  local package version tmp ko n=0
  # Fetched again when the list of modules changes.
  [ -s "$cache/kernel/vmlinuz" ] && [ -s "$cache/kernel/name" ] &&
    [ "$(cat "$cache/kernel/modules.list" 2>/dev/null)" = "${modules[*]}" ] && return 0
  command -v apt-get >/dev/null 2>&1 || die "apt-get is needed to fetch the kernel"
  package=$(apt-cache depends linux-image-amd64 2>/dev/null | awk '/Depends: linux-image-[0-9]/ { print $2; exit }')
  [ -n "$package" ] || die "cannot resolve the kernel package of linux-image-amd64 (apt-get update first?)"
  version=${package#linux-image-}
  tmp=$(mktemp -d)
  echo "usb-vm: fetching $package" >&2
  if ! (cd "$tmp" && apt-get download -q "$package" >/dev/null 2>&1); then
    rm -rf "$tmp"
    die "apt-get download $package failed"
  fi
  dpkg-deb -x "$tmp"/"$package"_*.deb "$tmp/root"
  # The package leaves modules.dep to its postinst: make one for the load order.
  depmod -b "$tmp/root" "$version"
  rm -rf "$cache/kernel"
  mkdir -p "$cache/kernel/modules"
  while read -r ko; do
    n=$((n + 1))
    cp "$ko" "$cache/kernel/modules/$(printf '%02d' "$n")-$(basename "$ko")"
  done < <(for m in "${modules[@]}"; do
             modprobe -d "$tmp/root" -S "$version" --show-depends "$m" | awk '$1 == "insmod" { print $2 }'
           done | awk '!seen[$0]++')
  cp "$tmp/root/boot/vmlinuz-$version" "$cache/kernel/vmlinuz"
  rm -rf "$tmp"
  [ "$n" -gt 0 ] || die "no modules found in $package"
  echo "${modules[*]}" >"$cache/kernel/modules.list"
  echo "$package" >"$cache/kernel/name"
}

# The initramfs: busybox, the modules and our init. Built again when this script or the init changes.
prepare() {
  local stamp initrd
  fetch_kernel
  stamp=$(cat "$0" "$root/scripts/usb-vm-init" | sha256sum | cut -c1-16)
  if [ -f "$cache/initramfs.stamp" ] && [ "$(cat "$cache/initramfs.stamp")" = "$stamp" ]; then
    return 0
  fi
  initrd=$(mktemp -d)
  mkdir -p "$initrd"/{bin,dev,proc,sys,host}
  cp /bin/busybox "$initrd/bin/busybox"
  cp -r "$cache/kernel/modules" "$initrd/modules"
  cp "$root/scripts/usb-vm-init" "$initrd/init"
  chmod 755 "$initrd/init"
  (cd "$initrd" && find . | /bin/busybox cpio -o -H newc -R 0:0 2>/dev/null | gzip -1) >"$cache/initramfs.gz"
  rm -rf "$initrd"
  echo "$stamp" >"$cache/initramfs.stamp"
}

timeout_s=300
memory=1536
rw_dirs=()
while [ $# -gt 0 ]; do
  case $1 in
    --fetch) prepare; echo "usb-vm: $(cat "$cache/kernel/name") ready in $cache" >&2; exit 0 ;;
    --timeout) timeout_s=$2; shift 2 ;;
    --memory) memory=$2; shift 2 ;;
    --rw) rw_dirs+=("$(cd "$2" && pwd)"); shift 2 ;;
    --) shift; break ;;
    -*) die "unknown option $1" ;;
    *) break ;;
  esac
done
[ $# -ge 1 ] || die "usage: usb-vm.sh [--timeout SECONDS] [--memory MB] [--rw DIR]... SCRIPT [ARG...]"
script=$1
shift
[ -f "$script" ] || die "no such script: $script"
script=$(cd "$(dirname "$script")" && pwd)/$(basename "$script")

prepare

# The exchange folder: how to run SCRIPT goes in, its output and status come out.
work=$(mktemp -d /tmp/usb-vm.XXXXXX)
chmod 755 "$work"
qemu_pid=
cleanup() {
  [ -n "$qemu_pid" ] && kill "$qemu_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# /tmp and the like are the guest's own: a script there travels in the exchange folder, and the
# folders the run needs from there (the checkout, the current folder, folders and files named
# as arguments) are shown in the guest at the same paths, read-only.
masked() { case $1 in /tmp/* | /run/* | /var/tmp/* | /dev/shm/*) return 0 ;; esac; return 1; }
keep=()
for p in "$root" "$(pwd)" "$@"; do
  [ -e "$p" ] || continue
  p=$(cd "$(dirname "$p")" && pwd)/$(basename "$p")
  [ -d "$p" ] || p=$(dirname "$p")
  masked "$p" || continue
  case " ${keep[*]} " in *" $p "*) continue ;; esac
  keep+=("$p")
done
kept() { local k; for k in "${keep[@]}"; do case $1 in "$k"/*) return 0 ;; esac; done; return 1; }
if masked "$script" && ! kept "$script"; then
  cp "$script" "$work/script"
  chmod 755 "$work/script"
  script=$work/script
fi

{
  echo '#!/bin/sh'
  # The caller's environment, less what names this machine's session.
  export -p | grep -v -E '^declare -x (BASH_[A-Z_]*|SHLVL|PWD|OLDPWD|HOME|DISPLAY|XAUTHORITY|WAYLAND_DISPLAY|DBUS_SESSION_BUS_ADDRESS|XDG_RUNTIME_DIR|TMPDIR)='
  echo 'export HOME=/tmp/home'
  echo 'mkdir -p "$HOME"'
  printf 'cd %q 2>/dev/null || cd /\n' "$(pwd)"
  printf 'exec %q' "$script"
  printf ' %q' "$@"
  echo
} | sed 's/^declare -x /export /' >"$work/run"
chmod 755 "$work/run"
: >"$work/out"
: >"$work/err"

virtfs=(-virtfs "local,path=/,mount_tag=hostroot,security_model=none,readonly=on,multidevs=remap"
        -virtfs "local,path=$work,mount_tag=work,security_model=none,multidevs=remap")
rw_list=
i=0
for d in "${rw_dirs[@]}"; do
  virtfs+=(-virtfs "local,path=$d,mount_tag=rw$i,security_model=none,multidevs=remap")
  rw_list+="$d:"
  i=$((i + 1))
done
[ "${#rw_list}" -le 1000 ] || die "too many --rw folders"
keep_list=
for d in "${keep[@]}"; do keep_list+="$d:"; done
for d in "$work" "${rw_dirs[@]}" "${keep[@]}"; do
  case $d in *[[:space:]:]*) die "a shared folder's path may not hold blanks or colons: $d" ;; esac
done
[ "${#keep_list}" -le 1000 ] || die "too many folders under /tmp to show in the guest"

console=${USB_VM_CONSOLE:-$work/console.log}
timeout --kill-after=5 "$timeout_s" qemu-system-x86_64 \
  -accel tcg -smp 1 -m "$memory" -nodefaults -no-user-config -display none -no-reboot \
  -serial "file:$console" -monitor none \
  -kernel "$cache/kernel/vmlinuz" -initrd "$cache/initramfs.gz" \
  -append "console=ttyS0 quiet loglevel=3 panic=-1 usbvm.work=$work usbvm.rw=$rw_list usbvm.keep=$keep_list" \
  "${virtfs[@]}" </dev/null &
qemu_pid=$!
set +e
wait "$qemu_pid"
qemu_rc=$?
set -e
qemu_pid=

cat "$work/out"
cat "$work/err" >&2
if [ -s "$work/status" ]; then
  exit "$(cat "$work/status")"
fi
if [ "$qemu_rc" -eq 124 ] || [ "$qemu_rc" -eq 137 ]; then
  echo "usb-vm: the guest did not finish within $timeout_s s and was killed" >&2
  status=124
else
  echo "usb-vm: the guest ended without a status (qemu exit $qemu_rc)" >&2
  status=125
fi
if [ "$console" = "$work/console.log" ]; then
  echo "usb-vm: last lines of the guest's console:" >&2
  tail -n 30 "$console" >&2 || true
fi
exit "$status"
