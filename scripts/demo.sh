#!/usr/bin/env bash
# The README's first command: installs the Debian packages that are missing
# (scripts/deps.sh), builds the stand-in host duva_host and the example client hello, and
# runs a job of 4 hello processes under it. Exits with the job's status.
#
# DUVA_DEMO_BUILD names the build directory (default: build, the one
# scripts/test.sh uses, so that a tested tree builds nothing again).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/deps.sh
build=${DUVA_DEMO_BUILD:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDUVA_WERROR=ON >/dev/null
cmake --build "$build" --target duva_host hello
echo "== duva_host -n 4 -- hello"
# Each process joins the job the host registered, prints its rank and the
# job's size, and leaves.
exec "$build/host/duva_host" -n 4 --timeout 60 -- "$build/examples/hello"
