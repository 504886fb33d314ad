#!/usr/bin/env bash
# Renders the program's SVG icon into a Windows .ico (16, 32, 48 and 256 pixels).
#   make-icon.sh ICON.svg OUT.ico
set -euo pipefail
svg=$1 out=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
pngs=()
for s in 16 32 48 256; do
  rsvg-convert -w "$s" -h "$s" "$svg" -o "$work/$s.png"
  pngs+=("$work/$s.png")
done
convert "${pngs[@]}" "$work/icon.ico"
mv "$work/icon.ico" "$out"
