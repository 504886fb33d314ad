#!/usr/bin/env bash
# Plants one upward include at a time into a copy of the engine: the check must fail and name
# the chain that reaches it. Prints "N passed, N failed".
#   tests/layers/planted.sh CHECK_SCRIPT ENGINE_DIR
set -uo pipefail
check=$1
engine=$2

# "file|include line|chain the check must print"
cases=(
  'dfu/dfu.h|#include "../arguments.h"|dfu/dfu.h -> arguments.h'
  'dfu/dfu_bus.cpp|#include "../commands/commands.h"|dfu/dfu_bus.cpp -> commands/commands.h'
  'dfu/dfu.cpp|  #  include <atmel/atmel.h>|dfu/dfu.cpp -> atmel/atmel.h'
  'atmel/atmel_flash.cpp|#include "../commands/command_support.h"|atmel/atmel_flash.cpp -> commands/command_support.h'
  'engine_state.h|#include "dfu/dfu_bus.h"|engine_state.h -> dfu/dfu_bus.h'
  'engine_types.h|#include "atmel/atmel.h"|engine_types.h -> atmel/atmel.h'
  'engine_common.h|#include "arguments.h"|dfu/dfu.cpp -> engine_common.h -> arguments.h'
)

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
passed=0
failed=0
for case in "${cases[@]}"; do
  IFS='|' read -r file line chain <<<"$case"
  rm -rf "$scratch/engine"
  cp -r "$engine" "$scratch/engine"
  printf '%s\n' "$line" >>"$scratch/engine/$file"
  rc=0
  output=$(bash "$check" "$scratch/engine") || rc=$?
  if [ "$rc" -eq 1 ] && grep -qxF "layers-check: FAIL $chain" <<<"$output"; then
    passed=$((passed + 1))
  else
    echo "planted: FAIL $file + '$line': exit $rc, no line for $chain:"
    echo "$output"
    failed=$((failed + 1))
  fi
done
echo "planted: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
