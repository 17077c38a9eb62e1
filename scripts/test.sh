#!/usr/bin/env bash
# Installs what is missing, builds with warnings as errors and runs the test
# suite; then does the same in an address and undefined-behaviour sanitizer
# build. Exits non-zero when any step fails.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/deps.sh
jobs=$(nproc 2>/dev/null || echo 2)

run_build() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDUVA_WERROR=ON "$@"
  cmake --build "$dir" -j "$jobs"
  (cd "$dir" && ctest --output-on-failure -j "$jobs" --timeout 300)
}

run_build build
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_build build-asan -DDUVA_SANITIZE=address -DCMAKE_BUILD_TYPE=Debug
echo "all tests passed"
