#!/usr/bin/env bash
# The README's first command: installs the Debian packages that are missing
# (scripts/deps.sh), builds the stand-in host duva_host, and runs a job of 4
# processes under it. Exits with the job's status.
#
# DUVA_DEMO_BUILD names the build directory (default: build, the one
# scripts/test.sh uses, so that a tested tree builds nothing again).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/deps.sh
build=${DUVA_DEMO_BUILD:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDUVA_WERROR=ON >/dev/null
cmake --build "$build" --target duva_host
echo "== duva_host -n 4 -- /bin/sh -c '...'"
# Each process prints what the server gave it to find and join its job.
exec "$build/host/duva_host" -n 4 --timeout 60 -- /bin/sh -c \
  'echo "rank $DUVA_RANK of job $DUVA_NAMESPACE: server at $DUVA_SERVER_URI41"'
