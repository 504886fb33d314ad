#!/usr/bin/env bash
# Start-up of the updater beside the framework's floor (an empty JUCE window built the same
# way): time from process start to the first painted window, and peak resident memory; then
# what each costs while it sits idle.
#   bench/app-startup.sh [BUILD_DIR] [RUNS] [IDLE_SECONDS]      defaults: build-perf, 10, 10
# Each run starts the two programs one after the other (alternating which goes first) on a
# private Xvfb with a black root and no window manager; bench/first_paint.c says how a paint is
# detected. Then, unless IDLE_SECONDS is 0, it starts each again, leaves it alone for a second
# after its first paint and counts its CPU ticks, CPU time and context switches over the next
# IDLE_SECONDS. Prints every run, then median, min and max per program and the ratios of the
# medians.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build-perf}" && pwd)
runs=${2:-10}
idle_s=${3:-10}

app=$build/source/application/vornic-updater
bare=$build/bench/bare_window
probe=$build/bench/first_paint
for f in "$app" "$bare" "$probe"; do
  [ -x "$f" ] || { echo "app-startup: missing $f (cmake --build $build --target vornic-updater bare_window first_paint)" >&2; exit 1; }
done

# JUCE's single-instance lock lives in /var/tmp and is shared by everyone on the machine: an
# updater someone else is running would make ours quit at once. Where a private mount
# namespace is available, run with a private /var/tmp.
if [ -z "${APP_STARTUP_PRIVATE:-}" ] && unshare --mount --propagation private true 2>/dev/null; then
  export APP_STARTUP_PRIVATE=1
  exec unshare --mount --propagation private bash -c 'mount -t tmpfs tmpfs /var/tmp && exec "$0" "$@"' "$0" "$build" "$runs" "$idle_s"
fi

work=$(mktemp -d)
xvfb_pid=
cleanup() {
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

Xvfb -displayfd 3 -br -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 1 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { echo "app-startup: Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }
export DISPLAY=":$(head -n 1 "$work/display")"

echo "machine: nproc $(nproc), $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')"
echo "load before: $(uptime | sed 's/.*load average/load average/')"

measure() {  # label program
  local line
  sleep 0.3   # the previous window is gone and the root is black again
  if line=$("$probe" --hold 500 "$2" 2>"$work/probe.err"); then
    echo "$1 $line" | tee -a "$work/results"
  else
    echo "$1 failed: $(cat "$work/probe.err")" >&2
    return 1
  fi
}

measure_idle() {  # label program
  local line
  sleep 0.3
  if line=$("$probe" --settle 1000 --idle "$((idle_s * 1000))" "$2" 2>"$work/probe.err"); then
    echo "$1 $line" | tee -a "$work/idle"
  else
    echo "$1 failed: $(cat "$work/probe.err")" >&2
    return 1
  fi
}

for i in $(seq 1 "$runs"); do
  if [ $((i % 2)) -eq 1 ]; then measure updater "$app"; measure bare "$bare"
  else measure bare "$bare"; measure updater "$app"; fi
  if [ "$idle_s" -gt 0 ]; then
    if [ $((i % 2)) -eq 1 ]; then measure_idle updater "$app"; measure_idle bare "$bare"
    else measure_idle bare "$bare"; measure_idle updater "$app"; fi
  fi
done
echo "load after: $(uptime | sed 's/.*load average/load average/')"

# Median (min..max) of one field for one program.
stat() {  # label field [scale]
  local file=$work/results
  case $2 in idle_*) file=$work/idle ;; esac
  grep "^$1 " "$file" | tr ' ' '\n' | sed -n "s/^$2=//p" | sort -g |
    awk -v scale="${3:-1}" '{ v[NR] = $1 / scale }
      END { m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
            printf "%.1f (%.1f..%.1f)", m, v[1], v[NR] }'
}
median() { stat "$@" | cut -d' ' -f1; }
ratio() { awk -v a="$(median updater "$1")" -v b="$(median bare "$1")" 'BEGIN { printf "%.2f", a / b }'; }

echo
printf '%-8s %-26s %-26s %-26s\n' program "first paint ms" "process CPU ms" "peak RSS MiB"
printf '%-8s %-26s %-26s %-26s\n' "" "median (min..max)" "median (min..max)" "median (min..max)"
for label in updater bare; do
  printf '%-8s %-26s %-26s %-26s\n' "$label" "$(stat "$label" first_paint_ms)" "$(stat "$label" cpu_ms)" \
    "$(stat "$label" maxrss_kib 1024)"
done
echo "runs: $runs each; ratio updater/bare (medians): first paint $(ratio first_paint_ms)," \
  "CPU $(ratio cpu_ms), peak RSS $(ratio maxrss_kib)   (targets: first paint and CPU at most 1.15, peak RSS 1.3)"

[ "$idle_s" -gt 0 ] || exit 0
echo
echo "idle, ${idle_s} s from 1 s after the first paint (all threads)"
printf '%-8s %-26s %-26s %-26s %-26s\n' program "CPU ticks (1/$(getconf CLK_TCK) s)" "CPU ms (schedstat)" \
  "voluntary switches" "involuntary switches"
for label in updater bare; do
  printf '%-8s %-26s %-26s %-26s %-26s\n' "$label" "$(stat "$label" idle_ticks)" "$(stat "$label" idle_cpu_ms)" \
    "$(stat "$label" idle_vcsw)" "$(stat "$label" idle_nvcsw)"
done
echo "runs: $runs each; ratio updater/bare (medians): CPU ticks $(ratio idle_ticks), CPU ms $(ratio idle_cpu_ms)," \
  "voluntary switches $(ratio idle_vcsw)   (target: idle CPU at most 1.1)"
