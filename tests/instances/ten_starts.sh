#!/usr/bin/env bash
# Ten simultaneous starts of the updater: exactly one updater window opens; each of the other
# nine says on its standard error stream and in a box that another updater is running, and ends
# with exit code 0 once its box is closed; the one left closes cleanly.
#   ten_starts.sh UPDATER LIBDFUSIM
# Starts its own Xvfb on a display the server picks. The lock lives in the run's own state
# folder. Where a private mount namespace is available, the run also gets a private /var/tmp
# (where the framework would keep its lock), so that nothing left there can take part.
set -euo pipefail
. "$(dirname "$0")/../support/test-lib.sh"

updater=$1 libdfusim=$2
starts=10

for tool in Xvfb xdotool; do
  command -v "$tool" >/dev/null || die "$tool is not installed (run scripts/setup.sh)"
done
[ -x "$updater" ] || die "missing $updater"
[ -e "$libdfusim" ] || die "missing $libdfusim"
# The window's title and the place of its close button, as the build took them from the code.
window_env="$(dirname "$updater")/updater-window.env"
[ -f "$window_env" ] || die "missing $window_env (build the vornic-updater target)"
. "$window_env"

if [ -z "${TEN_STARTS_PRIVATE:-}" ] && unshare --mount --propagation private true 2>/dev/null; then
  export TEN_STARTS_PRIVATE=1
  exec unshare --mount --propagation private bash -c 'mount -t tmpfs tmpfs /var/tmp && exec "$0" "$@"' "$0" "$@"
fi

work=$(mktemp -d)
xvfb_pid=
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  sleep 0.2
  for pid in "${pids[@]}"; do kill -9 "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 1 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { cat "$work/xvfb.log" >&2; die "Xvfb did not report a display"; }
export DISPLAY=":$(head -n 1 "$work/display")"

mkdir "$work/state" "$work/tmp"
export XDG_STATE_HOME="$work/state-home" TMPDIR="$work/tmp"
# Libraries the sanitizer build keeps loaded to the end (see tests/app/sanitizer_defaults.cpp).
export LD_PRELOAD="$libdfusim${FLASHKEEL_KEEP_LOADED:+ $FLASHKEEL_KEEP_LOADED}" DFUSIM_STATE=$work/state

# Each start waits at a common gate, so all ten begin within a few milliseconds of each other.
for i in $(seq 1 "$starts"); do
  (
    : >"$work/ready.$i"
    while [ ! -e "$work/go" ]; do sleep 0.005; done
    exec "$updater" >"$work/out.$i" 2>&1
  ) &
  pids+=($!)
done
for _ in $(seq 1 1000); do
  [ "$(ls "$work" | grep -c '^ready\.')" -eq "$starts" ] && break
  sleep 0.01
done
: >"$work/go"

refused_text="Another Vornic updater is already running for this user."
told() { grep -qx "$refused_text" "$work/out.$1"; }
count_told() {
  local i n=0
  for i in $(seq 1 "$starts"); do told "$i" && n=$((n + 1)); done
  echo "$n"
}
# The nine that find the first one running say so at once; allow for a machine under load.
deadline=$((SECONDS + 60))
while [ "$(count_told)" -lt $((starts - 1)) ] && [ $SECONDS -lt $deadline ]; do sleep 0.1; done
[ "$(count_told)" -eq $((starts - 1)) ] || { tail -n 5 "$work"/out.* >&2; die "$(count_told) starts said they were refused, expected $((starts - 1))"; }

survivor=
for i in $(seq 1 "$starts"); do
  told "$i" || survivor=${pids[$((i - 1))]}
done
kill -0 "$survivor" 2>/dev/null || die "the start that was not refused ended"

wid=$(timeout 30 xdotool search --sync --onlyvisible --name "$TITLE_REGEX" | head -n 1) || true
[ -n "$wid" ] || die "no window '$TITLE' within 30 s"
sleep 1  # a late second window would show by now
windows=$(xdotool search --onlyvisible --name "$TITLE_REGEX" | wc -l)
[ "$windows" -eq 1 ] || die "$windows windows '$TITLE', expected 1"
xdotool search --onlyvisible --pid "$survivor" --name "$TITLE_REGEX" | grep -qx "$wid" \
  || die "the window does not belong to the process that was not refused"

# Each refused start shows one box and ends with 0 once it is closed with Return (focused
# first: there is no window manager).
visible_windows() { xdotool search --onlyvisible --pid "$1" 2>/dev/null | wc -l; }
closed=0
for pid in "${pids[@]}"; do
  [ "$pid" != "$survivor" ] || continue
  deadline=$((SECONDS + 20))
  until [ "$(visible_windows "$pid")" -eq 1 ]; do
    kill -0 "$pid" 2>/dev/null || die "a refused start ended before its box was closed"
    [ $SECONDS -lt $deadline ] || die "a refused start shows $(visible_windows "$pid") windows, expected its box"
    sleep 0.1
  done
  box=$(xdotool search --onlyvisible --pid "$pid" | head -n 1)
  for _ in 1 2 3 4 5; do
    xdotool windowfocus --sync "$box" 2>/dev/null || true
    xdotool key --clearmodifiers Return
    for _ in $(seq 1 10); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -0 "$pid" 2>/dev/null || break
  done
  kill -0 "$pid" 2>/dev/null && die "a refused start did not end when its box was closed"
  rc=0
  wait "$pid" || rc=$?
  [ "$rc" -eq 0 ] || die "a refused start exited with $rc"
  closed=$((closed + 1))
done
kill -0 "$survivor" 2>/dev/null || die "the updater with the window ended on its own"

# The one left closes through its title-bar button and ends with 0; under the sanitizers, that
# exit is checked for leaks.
xdotool mousemove --window "$wid" "$CLOSE_X" "$CLOSE_Y" click 1
deadline=$((SECONDS + 30))
while kill -0 "$survivor" 2>/dev/null && [ $SECONDS -lt $deadline ]; do sleep 0.1; done
kill -0 "$survivor" 2>/dev/null && die "the updater did not end within 30 s of its close button"
rc=0
wait "$survivor" || rc=$?
[ "$rc" -eq 0 ] || { cat "$work"/out.* >&2; die "the updater with the window exited with $rc after closing"; }

echo "PASS: one window, $closed refused starts told so and ended with 0, the window closed cleanly"
