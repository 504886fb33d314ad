#!/usr/bin/env bash
# avrdude flip2 and brakka doing the same job on the simulated pedal in one run: erase, write a
# 100 KiB image after the bootloader, verify. For each: control transfers and their data bytes
# (from DFUSIM_LOG), the virtual time a full-speed pedal would take (DFUSIM_CLOCK), and the
# host's CPU time (user + system, median of the runs).
#   bench/avrdude-vs-brakka.sh BRAKKA LIBDFUSIM [RUNS]
set -euo pipefail

brakka=$1 sim=$2 runs=${3:-5}
parts=$(cd "$(dirname "$0")/.." && pwd)/tests/avrdude/parts.conf
command -v avrdude >/dev/null || { echo "avrdude is not installed (scripts/setup.sh)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

size=102400
head -c $size /dev/urandom >"$work/image.bin"
objcopy -I binary -O ihex --change-addresses 0x2000 "$work/image.bin" "$work/avrdude.hex"
objcopy -I binary -O ihex --change-addresses 0x80002000 "$work/image.bin" "$work/brakka.hex"

job_avrdude() {
  avrdude -q -q -C "+$parts" -c flip2 -p fk-uc3b0128 -U "application:w:$work/avrdude.hex:i"
}
job_brakka() {
  "$brakka" at32uc3b0128 erase --quiet && "$brakka" at32uc3b0128 flash --quiet --suppress-bootloader-mem "$work/brakka.hex"
}

# run TOOL N: one job on a fresh chip; leaves N.log, N.clock and N.cpu (seconds, user + system)
run() {
  local tool=$1 n=$2 state=$work/state.$1.$2
  mkdir "$state"
  local TIMEFORMAT='%U %S'
  { time LD_PRELOAD="$sim" DFUSIM_STATE="$state" DFUSIM_LOG="$work/$n.log" DFUSIM_CLOCK="$work/$n.clock" \
      "job_$tool" >"$work/$n.out" 2>&1; } 2>"$work/$n.time" || { cat "$work/$n.out" >&2; exit 1; }
  awk '{ print $1 + $2 }' "$work/$n.time" >"$work/$n.cpu"
  cmp -s <(tail -c +$((0x2000 + 1)) "$state/flash.bin" | head -c $size) "$work/image.bin" ||
    { echo "$tool did not program the image" >&2; exit 1; }
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

printf '| host | control transfers | data bytes | virtual time | CPU (median of %d) |\n|---|---|---|---|---|\n' "$runs"
for tool in avrdude brakka; do
  for i in $(seq 1 "$runs"); do run $tool "$tool.$i"; done
  transfers=$(wc -l <"$work/$tool.1.log")
  # data bytes: the hex digits of the last column of each log line, '-' for none
  bytes=$(awk '$8 != "-" { n += length($8) / 2 } END { print n + 0 }' "$work/$tool.1.log")
  virtual_ms=$(awk '{ us += $2 } END { printf "%.0f", us / 1000 }' "$work/$tool.1.clock")
  for i in $(seq 2 "$runs"); do
    [ "$(awk '{ us += $2 } END { print us }' "$work/$tool.$i.clock")" = \
      "$(awk '{ us += $2 } END { print us }' "$work/$tool.1.clock")" ] || echo "note: $tool's virtual time varies" >&2
  done
  cpu_ms=$(cat "$work"/$tool.*.cpu | median | awk '{ printf "%.0f", $1 * 1000 }')
  printf '| %s | %d | %d | %d ms | %d ms |\n' "$tool" "$transfers" "$bytes" "$virtual_ms" "$cpu_ms"
  echo "$virtual_ms" >"$work/$tool.virtual"
done
awk -v a="$(cat "$work/avrdude.virtual")" -v b="$(cat "$work/brakka.virtual")" \
  'BEGIN { printf "\nbrakka / avrdude virtual time: %.2f\n", b / a }'
