#!/bin/sh
# dfusim-usbip refuses what it cannot do with one line on the standard error stream and exit 1,
# before it touches a controller or a socket.
#   usbip_arguments.sh DFUSIM_USBIP
set -u
usbip=$1
err=$(mktemp)
trap 'rm -f "$err"' EXIT
failures=0
# expect WHAT ARG...: exit 1, one line that says WHAT
expect() {
  what=$1
  shift
  "$usbip" "$@" >/dev/null 2>"$err" </dev/null
  rc=$?
  if [ $rc -ne 1 ] || [ "$(wc -l <"$err")" -ne 1 ] || ! grep -q -- "$what" "$err"; then
    echo "FAIL: $* -> exit $rc: $(cat "$err")" >&2
    failures=$((failures + 1))
  fi
}
expect "unexpected argument '--bogus'" --bogus
expect "--count takes 1 to 16, not '0'" --count 0
expect "--count takes 1 to 16, not '17'" --count=17
expect "--count takes 1 to 16, not '2x'" --count 2x
expect "--listen takes ADDR:PORT, not '127.0.0.1'" --listen 127.0.0.1
expect "--listen takes ADDR:PORT, not '127.0.0.1:x'" --listen=127.0.0.1:x
expect "cannot listen on 192.0.2.1:3240" --listen 192.0.2.1:3240  # TEST-NET-1: no address here
DFUSIM_TARGET=no-such-chip expect "unknown target 'no-such-chip'" --count 1
# Without the kernel's USB/IP host controller (this machine, unless vhci_hcd is loaded).
[ -e /sys/devices/platform/vhci_hcd.0 ] || expect "no USB/IP virtual host controller" --count 1
[ $failures -eq 0 ] && echo "dfusim-usbip arguments: all refused as they should be"
[ $failures -eq 0 ]
