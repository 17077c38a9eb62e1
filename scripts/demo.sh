#!/usr/bin/env bash
# The README's first command: installs the Debian packages that are missing
# (scripts/deps.sh), builds the stand-in host duva_host and the example clients hello and
# putgetdemo, and runs a job of 4 processes of each under it. Exits with the job's status.
#
# DUVA_DEMO_BUILD names the build directory (default: build, the one
# scripts/test.sh uses, so that a tested tree builds nothing again).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/deps.sh
build=${DUVA_DEMO_BUILD:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDUVA_WERROR=ON >/dev/null
cmake --build "$build" --target duva_host hello putgetdemo
echo "== duva_host -n 4 -- hello"
# Each process joins the job the host registered, prints its rank and the
# job's size, and leaves.
"$build/host/duva_host" -n 4 --timeout 60 -- "$build/examples/hello"
echo "== duva_host -n 4 -- putgetdemo"
# Each process stores and commits keys, then reads those of every other.
exec "$build/host/duva_host" -n 4 --timeout 60 -- "$build/examples/putgetdemo"
