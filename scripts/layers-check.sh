#!/usr/bin/env bash
# Checks that the engine's includes run one way: commands -> atmel -> dfu, with the shared
# types and state beneath them all. Follows the engine's own includes (quoted or in angle
# brackets, resolved as the compiler does: beside the file, then the engine's folder) through
# every file they reach, and names each chain that ends in a layer above the file's own.
#   scripts/layers-check.sh [ENGINE_DIR]     default: this checkout's dfu_windows/
set -uo pipefail
shopt -s nullglob

engine=${1:-$(dirname "$0")/../dfu_windows}
engine=$(realpath -e "$engine") || { echo "layers-check: no engine folder ${1:-}" >&2; exit 2; }

# "files|what they may not reach": globs and paths relative to the engine, a trailing / for a folder.
rules=(
  "dfu/*.h dfu/*.cpp|arguments.h commands/ atmel/"
  "atmel/*.h atmel/*.cpp|arguments.h commands/"
  "engine_types.h engine_state.h|arguments.h commands/ atmel/ dfu/"
)

include_pattern='^[[:space:]]*#[[:space:]]*include[[:space:]]*([<"])([^">]+)[">]'

# Sets `resolved` to the engine-relative path an include names, or "" for one outside the
# engine. Pure bash: the walk meets each include many times.
__resolve() {  # including-file(relative) kind(" or <) name
  local dir=${1%/*} candidate segment parts
  [ "$dir" = "$1" ] && dir=""
  local candidates=("$3")
  [ "$2" = '"' ] && candidates=("${dir:+$dir/}$3" "$3")
  resolved=""
  for candidate in "${candidates[@]}"; do
    # Drop "." and fold ".." segments; a path that climbs out of the engine is not its own.
    parts=()
    IFS=/ read -r -a segments <<<"$candidate"
    for segment in "${segments[@]}"; do
      case $segment in
        "" | .) ;;
        ..) [ ${#parts[@]} -gt 0 ] || continue 2; unset 'parts[-1]' ;;
        *) parts+=("$segment") ;;
      esac
    done
    printf -v candidate '%s/' "${parts[@]}"
    candidate=${candidate%/}
    if [ -f "$engine/$candidate" ]; then
      resolved=$candidate
      return
    fi
  done
}

# Sets `listed` to the includes of a file as lines "KIND|NAME"; reads each file once.
declare -A includes
__includes_of() {  # file(relative)
  if [ -z "${includes[$1]+set}" ]; then
    local line list=""
    while IFS= read -r line || [ -n "$line" ]; do
      [[ $line =~ $include_pattern ]] && list+="${BASH_REMATCH[1]}|${BASH_REMATCH[2]}"$'\n'
    done <"$engine/$1"
    includes[$1]=$list
  fi
  listed=${includes[$1]}
}

seen=""
found=0
# Walks the includes of one file; reports each forbidden path by the first chain that reaches it.
__walk() {  # chain file(relative) forbidden...
  local chain=$1 file=$2 kind name bad list
  shift 2
  __includes_of "$file"
  list=$listed
  while IFS='|' read -r kind name; do
    [ -n "$name" ] || continue
    __resolve "$file" "$kind" "$name"
    [ -n "$resolved" ] || continue
    case " $seen " in *" $resolved "*) continue ;; esac
    seen+=" $resolved"
    local target=$resolved
    for bad in "$@"; do
      # A folder forbids everything in it, a file itself.
      case $bad in */) [[ $target == "$bad"* ]] ;; *) [ "$target" = "$bad" ] ;; esac || continue
      echo "layers-check: FAIL $chain -> $target"
      found=$((found + 1))
    done
    __walk "$chain -> $target" "$target" "$@"
  done <<<"$list"
}

checked=0
for rule in "${rules[@]}"; do
  read -r -a globs <<<"${rule%%|*}"
  read -r -a forbidden <<<"${rule#*|}"
  for glob in "${globs[@]}"; do
    for path in "$engine"/$glob; do
      [ -f "$path" ] || continue
      file=${path#"$engine"/}
      seen=""
      __walk "$file" "$file" "${forbidden[@]}"
      checked=$((checked + 1))
    done
  done
done

if [ "$found" -eq 0 ]; then
  echo "layers-check: PASS $checked files, no include goes up"
  exit 0
fi
echo "layers-check: $found upward includes in $checked files"
exit 1
