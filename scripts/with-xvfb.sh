#!/usr/bin/env bash
# Runs a command against a private Xvfb server on a free display number (99 and up),
# and stops the server afterwards. Usage: with-xvfb.sh COMMAND [ARGS...]
# FLASHKEEL_XVFB_ARGS adds options to the server (e.g. "-extension GLX" for a display without
# OpenGL).
set -euo pipefail

if ! command -v Xvfb >/dev/null 2>&1; then
  echo "with-xvfb: Xvfb is not installed (run scripts/setup.sh)" >&2
  exit 1
fi

read -r -a extra_args <<<"${FLASHKEEL_XVFB_ARGS:-}"

workdir=$(mktemp -d)
xvfb_pid=
cleanup() {
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  rm -rf "$workdir"
}
trap cleanup EXIT

# Display numbers from 99 up: X clients without a DISPLAY fall back to :0, and they must not
# find this server. Xvfb refuses a number whose lock another server holds; then try the next.
# -displayfd reports the number once the server accepts clients.
display=
for n in $(seq 99 199); do
  [ -e "/tmp/.X$n-lock" ] && continue
  : >"$workdir/display"
  Xvfb ":$n" -displayfd 3 -screen 0 1024x768x24 -nolisten tcp ${extra_args[@]+"${extra_args[@]}"} 3>"$workdir/display" 2>"$workdir/xvfb.log" &
  xvfb_pid=$!
  for _ in $(seq 1 100); do
    [ -s "$workdir/display" ] && break
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.1
  done
  if [ -s "$workdir/display" ]; then
    display=$(head -n 1 "$workdir/display")
    break
  fi
  kill "$xvfb_pid" 2>/dev/null || true
  wait "$xvfb_pid" 2>/dev/null || true
  xvfb_pid=
done
if [ -z "$display" ]; then
  echo "with-xvfb: could not start Xvfb:" >&2
  cat "$workdir/xvfb.log" >&2
  exit 1
fi

export DISPLAY=":$display"
# Wine's desktop (explorer.exe) lives on the display of the program that made it and stays as
# long as the prefix's wineserver runs: a desktop made without a display, or on an earlier
# private server, swallows every window. Programs in the prefix get a new one on this server,
# and it goes with the server. (Tests in one prefix therefore run one at a time.)
stop_wine() {
  if [ -n "${WINEPREFIX:-}" ] && command -v wineserver >/dev/null 2>&1; then
    wineserver -k 2>/dev/null || true
    wineserver -w 2>/dev/null || true
  fi
}
stop_wine
set +e
"$@"
status=$?
set -e
stop_wine
exit $status
