#!/usr/bin/env bash
# Checks that the C++ of each formatted area is as its .clang-format lays it out (a dry run,
# nothing is changed); names every file that is not. One check per area.
#   scripts/format-check.sh        fix a file with: clang-format -i FILE
set -uo pipefail
cd "$(dirname "$0")/.."

areas=(dfu_windows simulator source/application sdk/general/lookandfeel/template)

command -v clang-format >/dev/null || { echo "format-check: clang-format is not installed (run scripts/setup.sh)" >&2; exit 1; }

log=$(mktemp)
trap 'rm -f "$log"' EXIT
passed=0
failed=0
for area in "${areas[@]}"; do
  files=()
  while IFS= read -r -d '' file; do files+=("$file"); done \
    < <(find "$area" -type f \( -name "*.cpp" -o -name "*.h" -o -name "*.c" \) -print0 | sort -z)
  # One run per area: the files it would change are those its warnings name.
  rc=0
  clang-format --dry-run -Werror "${files[@]}" >/dev/null 2>"$log" || rc=$?
  mapfile -t bad < <(sed -nE 's/^(.+):[0-9]+:[0-9]+: (error|warning): .*/\1/p' "$log" | sort -u)
  if [ "$rc" -ne 0 ] && [ ${#bad[@]} -eq 0 ]; then
    bad=("(clang-format failed: $(head -n 1 "$log"))")
  fi
  if [ ${#bad[@]} -eq 0 ]; then
    echo "format-check: PASS $area"
    passed=$((passed + 1))
  else
    echo "format-check: FAIL $area: ${bad[*]}"
    failed=$((failed + 1))
  fi
done
echo "format-check: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
