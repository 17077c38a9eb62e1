#!/usr/bin/env bash
# Installs what is missing, then
#   1. checks the formatting of the sources (clang-format, see .clang-format)
#      and that the include graph of src/ points down the layers,
#   2. builds with warnings as errors (the benchmarks too) and runs the test
#      suite, which runs each benchmark once at its smallest size,
#   3. does the same in an address and undefined-behaviour sanitizer build,
#   4. builds the threaded test programs (ctest label "threaded") with
#      ThreadSanitizer and runs them.
# Exits non-zero when any step fails.
#
# FORMAT_PATHS names what the format check covers (default: all sources);
# files listed in scripts/format-pending.txt are not checked yet.
# DUVA_TSAN_ALL=1 runs the whole suite under ThreadSanitizer instead.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/deps.sh
jobs=$(nproc 2>/dev/null || echo 2)
start=$SECONDS

step() { echo "== $* ($((SECONDS - start)) s)"; }

check_format() {
  local paths=${FORMAT_PATHS:-"src include test fuzz bench kelo host examples velk"}
  local pending=scripts/format-pending.txt
  local files
  # shellcheck disable=SC2086
  files=$(git ls-files -- $paths | grep -E '\.(c|cc|h)$' || true)
  if [ -f "$pending" ]; then
    files=$(grep -vxF -f <(grep -v '^#' "$pending") <<<"$files" || true)
  fi
  [ -z "$files" ] && return 0
  # shellcheck disable=SC2086
  clang-format --dry-run -Werror $files
}

# The layers of src/, lowest first: the core (class, threads, util, runtime,
# include, common), the frameworks and the topology module (mca, hwloc, with
# the transport mca/ptl and the store mca/gds), the event layer (event),
# client and server side by side, and on top the tool (tool), which is
# half client and half server. A layer calls up only through hooks the
# upper one installs, so no file includes a header of a layer above its own:
# event/ is included only by event/, client/, server/ and tool/, client/ and
# server/ only by themselves and tool/, neither of the two by the other,
# and tool/ only by itself.
check_layers() {
  local bad
  bad=$(git grep -n -E '#include "event/' -- src ':!src/event' ':!src/client' ':!src/server' ':!src/tool'
        git grep -n -E '#include "client/' -- src ':!src/client' ':!src/tool'
        git grep -n -E '#include "server/' -- src ':!src/server' ':!src/tool'
        git grep -n -E '#include "tool/' -- src ':!src/tool'
        true)
  [ -z "$bad" ] && return 0
  echo "includes that point up the layers (see check_layers in scripts/test.sh):" >&2
  echo "$bad" >&2
  return 1
}

# CI reads no debugger information: the optimised build carries none and the
# sanitizer builds only line tables (enough for the sanitizers' reports),
# which saves about a quarter of the compile time.
# ctest_select narrows the tests run (ctest arguments), e.g. "-L threaded".
ctest_select=""
run_build() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDUVA_WERROR=ON \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG" \
    -DCMAKE_C_FLAGS_DEBUG="-g1" -DCMAKE_CXX_FLAGS_DEBUG="-g1" "$@"
  cmake --build "$dir" -j "$jobs"
  # shellcheck disable=SC2086
  (cd "$dir" && ctest --output-on-failure -j "$jobs" --timeout 300 $ctest_select)
}

step "format check"
if git grep -n -E '^(<<<<<<<|>>>>>>>) ' -- . ':!scripts/test.sh'; then
  echo "unresolved merge markers" >&2
  exit 1
fi
check_format
check_layers
step "build and test"
# The benchmarks are built here too; the suite runs each once (label bench).
run_build build -DDUVA_BUILD_BENCH=ON
step "AddressSanitizer and UndefinedBehaviorSanitizer build and test"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_build build-asan -DDUVA_SANITIZE=address -DCMAKE_BUILD_TYPE=Debug
step "ThreadSanitizer build and test"
# The programs built are those labelled threaded; the label selects the
# tests run, so nothing else built beside them (plug-in checks) runs here.
tsan_only=ON
ctest_select="-L threaded"
if [ "${DUVA_TSAN_ALL:-0}" = 1 ]; then
  tsan_only=OFF
  ctest_select=""
fi
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  run_build build-tsan -DDUVA_SANITIZE=thread -DCMAKE_BUILD_TYPE=Debug \
    -DDUVA_THREADED_TESTS_ONLY=$tsan_only
step "done"
echo "all tests passed"
