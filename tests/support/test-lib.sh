# Shared by the test scripts (POSIX sh, so that /bin/sh scripts can source it too):
#   . "$(dirname "$0")/../support/test-lib.sh"          from tests/AREA/
#   . "$(dirname "$0")/../tests/support/test-lib.sh"    from scripts/
#
# fail MESSAGE...   a check failed: "FAIL: MESSAGE" on stderr, counted in $failures; the script
#                   goes on with its other checks
# die MESSAGE...    the script cannot go on: the same line, then `diagnose` (the script may
#                   define its own: what to show or stop on the way out), then exit 1
# skip MESSAGE...   "SKIP: MESSAGE", exit 77 (the tests' SKIP_RETURN_CODE)
# finish [TEXT]     the end: exit 1 with the count when a check failed, else TEXT (if any) and 0
# test_name         set it to put a name before every line (e.g. test_name="shared_chip $mode")
#
# The simulated pedal for the programs a script runs:
# preload_pedal LIBDFUSIM    remembers the library and lets a sanitized program take it ahead of
#                            its runtime (ASAN_OPTIONS verify_asan_link_order=0, exported)
# with_pedal PROGRAM ARGS... runs PROGRAM with the library preloaded; only PROGRAM gets it, so a
#                            sanitized simulator never goes into the shell's own tools

failures=0
test_name=${test_name:-}

__test_line() {  # KIND MESSAGE...
  __kind=$1
  shift
  echo "${test_name:+$test_name: }$__kind: $*" >&2
}

fail() {
  __test_line FAIL "$@"
  failures=$((failures + 1))
}

# A script that has more to show when it dies defines its own after sourcing this file.
diagnose() { :; }

die() {
  __test_line FAIL "$@"
  diagnose >&2 || true
  exit 1
}

skip() {
  __test_line SKIP "$@"
  exit 77
}

finish() {
  if [ "$failures" -ne 0 ]; then
    echo "${test_name:+$test_name: }$failures check(s) failed" >&2
    exit 1
  fi
  [ $# -eq 0 ] || echo "$*"
  exit 0
}

preload_pedal() {
  test_pedal_library=$1
  case ":${ASAN_OPTIONS:-}:" in
    *:verify_asan_link_order=0:*) ;;
    *) ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0" ;;
  esac
  export ASAN_OPTIONS
}

with_pedal() {
  LD_PRELOAD="${test_pedal_library:?preload_pedal first}" "$@"
}
