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

# The layers README's "Layout" draws, lowest first:
#   core       src/class, src/threads, src/util, src/include, src/common and
#              the progress threads (src/runtime/progress_threads.*)
#   frameworks src/mca (with the transport mca/ptl and the store mca/gds)
#              and the topology module src/hwloc
#   start-up   the runtime start-up (src/runtime: duva_rte.h, duva_rte_init,
#              duva_params), which opens the frameworks
#   event      src/event
#   roles      src/client and src/server, side by side
#   tool       src/tool, half client and half server
# and beside the library velk/, the runtime environment's components, which
# reach the library through its public headers only. A layer calls up only
# through hooks the upper one installs (the start-up's services, the
# transport's hooks, the event code's server hooks), so no file includes a
# header of a layer above its own, nor client/ and server/ each other.
#
# Each rule: the files it covers (git path patterns, separated by ";") and the
# includes they must not use (an extended regular expression after
# '#include "').
layer_rules=(
  "src/class;src/threads;src/util;src/include;src/common;src/runtime/progress_threads.*|(mca|hwloc|event|client|server|tool|velk|host)/|runtime/(duva_rte|duva_params)"
  "src/mca;src/hwloc|(event|client|server|tool|velk|host)/|runtime/(duva_rte|duva_params)"
  "src/runtime|(event|client|server|tool|velk|host)/"
  "src/event|(client|server|tool|velk|host)/"
  "src/client|(server|tool|velk|host)/"
  "src/server|(client|tool|velk|host)/"
  "src/tool|(velk|host)/"
)
# The core's includes of the frameworks that are known and not yet undone,
# one "file:header" a line: the encoding's plain types, which the core's
# records hold, and three utilities that read a framework's results.
layer_known='src/include/duva_globals.h:mca/bfrops/bfrops_types.h
src/include/duva_globals_internal.h:mca/bfrops/bfrops_types.h
src/include/duva_record.h:mca/bfrops/bfrops_types.h
src/util/hash.cc:mca/bfrops/bfrops.h
src/util/if.cc:mca/pif/base/base.h
src/util/if.cc:mca/pif/pif.h
src/util/show_help.cc:mca/pinstalldirs/base/base.h
src/util/show_help.cc:mca/pinstalldirs/pinstalldirs.h'
# A declaration of its own lets a file call up without including the upper
# layer's header, so the names matter too: no file below a layer names a
# function or variable that layer defines (its definitions in .cc files
# with a duva_ name at the start of a line; comments are passed over).
# An upper layer that must be called from below installs a hook instead.
# Each rule: the layer's directory, then the paths below it.
layer_name_rules=(
  "src/tool|src/server src/client src/event src/runtime src/mca src/hwloc src/class src/threads src/util src/include src/common"
  "src/server|src/client src/event src/runtime src/mca src/hwloc src/class src/threads src/util src/include src/common"
  "src/client|src/server src/event src/runtime src/mca src/hwloc src/class src/threads src/util src/include src/common"
  "src/event|src/runtime src/mca src/hwloc src/class src/threads src/util src/include src/common"
)
layer_defined_names() {
  git grep -h -E '^[A-Za-z_][A-Za-z0-9_ ]*[ *&](duva|mca)_[a-z0-9_]+ *[(=;[]' -- "$1/*.cc" |
    grep -v -E '^(static|typedef|extern|using|return) ' |
    sed -E 's/^[A-Za-z_][A-Za-z0-9_ ]*[ *&]((duva|mca)_[a-z0-9_]+) *[(=;[].*/\1/' | sort -u
}
check_layer_names() {
  local rule upper hits bad=""
  for rule in "${layer_name_rules[@]}"; do
    upper=${rule%%|*}
    local -a below=()
    read -r -a below <<<"${rule#*|}"
    hits=$(git grep -n -w -F -f <(layer_defined_names "$upper") -- "${below[@]}" |
      grep -v -E '^[^:]*:[0-9]+:\s*(/\*|\*|//)' || true)
    [ -n "$hits" ] && bad+="(names $upper defines)"$'\n'"$hits"$'\n'
  done
  [ -z "$bad" ] && return 0
  echo "names of an upper layer used below it (see check_layer_names in scripts/test.sh):" >&2
  printf '%s' "$bad" >&2
  return 1
}
# velk/ includes its own headers, the public ones and three self-contained
# helpers of src/util.
velk_allowed='velk/|src/util/(if_scan|plugin_files|install_dirs_expand)\.h"'

check_layers() {
  local bad="" rule files forbidden hits
  for rule in "${layer_rules[@]}"; do
    files=${rule%%|*}
    forbidden=${rule#*|}
    local -a paths=()
    IFS=';' read -r -a paths <<<"$files"
    hits=$(git grep -n -E "#include \"($forbidden)" -- "${paths[@]}" || true)
    [ -n "$hits" ] && bad+="$hits"$'\n'
  done
  bad=$(printf '%s' "$bad" | sed -E 's/^([^:]*):[0-9]+:#include "([^"]*)".*/\1:\2/' |
    grep -vxF -f <(printf '%s\n' "$layer_known") || true)
  hits=$(git grep -n -E '#include "' -- velk | grep -v -E "#include \"($velk_allowed)" |
    grep -v -E '#include "duva[a-z_]*\.h"' || true)
  [ -n "$hits" ] && bad+=$'\n'"$hits"
  hits=$(git grep -n -E '#include "velk/' -- src include || true)
  [ -n "$hits" ] && bad+=$'\n'"$hits"
  bad=$(printf '%s' "$bad" | sed '/^$/d')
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
check_layer_names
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
