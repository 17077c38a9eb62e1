#!/usr/bin/env python3
"""Lists the library's functions a client runs, for cmake/client_code.txt.

    scripts/list_client_code.py BUILD_DIR > cmake/client_code.txt

Runs a two-process job of the wire-up benchmark's client (bench/wireup_client:
start-up, put, commit, fence, a get of the other process's value, finalize)
under the stand-in host, each process under callgrind, and prints, one a line,
every function of the static library either process ran: the names of the
functions that have a section of their own in BUILD_DIR/libprocmgmt.a (the
library is compiled with -ffunction-sections; that archive carries the pieces
of the C++ runtime the library calls, built the same way, and the client is
linked with the same runtime statically, so the runtime's functions a client
runs are listed too), each after its group: "startup"
for what runs before the client calls the fence (start-up, put, commit), "hot"
for what runs only from there on. The build moves each group's sections next
to each other, the start-up group first (cmake/DuvaCodeOrder.cmake), so that a
client that has only started touches the first group's pages alone. BUILD_DIR is a build with the
benchmarks (-DDUVA_BUILD_BENCH=ON), without sanitizers; valgrind must be installed. A stale list
costs only memory: functions that are no longer on it are placed among the
others, and names that no longer exist are ignored.
"""
import glob
import os
import re
import subprocess
import sys
import tempfile


def library_sections(archive):
    out = subprocess.run(["readelf", "-SW", archive], capture_output=True, text=True, check=True).stdout
    # A built library has the listed functions' sections renamed already;
    # static constructors have sections of their own in .text.startup.
    names = set(re.findall(r"\s\.text\.(?:hot\.|startup\.)?(\S+)", out))
    return {n for n in names if not n.startswith("_GLOBAL__sub_I_")}


def functions_run(profile, program):
    """The functions of PROGRAM's own file that a callgrind profile names."""
    fns, obj = set(), None
    with open(profile) as f:
        for line in f:
            if line.startswith("ob="):
                obj = line[3:].strip()
            elif line.startswith("fn=") and obj is not None and os.path.basename(obj) == program:
                # Callgrind marks a function re-entered while it runs with 'N.
                fns.add(re.sub(r"'\d+$", "", line[3:].strip()))
    return fns


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    build = os.path.abspath(sys.argv[1])
    sections = library_sections(os.path.join(build, "libprocmgmt.a"))
    client = os.path.join(build, "bench", "wireup_client")
    with tempfile.TemporaryDirectory() as tmp:
        env = dict(os.environ, DUVA_SYSTEM_TMPDIR=tmp, DUVA_SERVER_TMPDIR=tmp)
        out = os.path.join(tmp, "callgrind.%p")
        subprocess.run([os.path.join(build, "host", "duva_host"), "--ops", "inline", "-n", "2",
                        "--timeout", "300", "--", "valgrind", "-q", "--tool=callgrind", "--demangle=no",
                        "--compress-strings=no", "--dump-before=DUVa_Fence",
                        "--callgrind-out-file=" + out, client],
                       env=env, check=True, stdout=subprocess.DEVNULL, timeout=600)
        # The dump taken when the fence is called ends in ".1"; the one at the
        # exit covers the rest.
        startup, later = set(), set()
        for profile in glob.glob(os.path.join(tmp, "callgrind.*")):
            part = startup if profile.endswith(".1") else later
            part |= functions_run(profile, os.path.basename(client))
    print("# The library's functions a client runs, by group (scripts/list_client_code.py).")
    listed = set()
    for group, fns in (("startup", startup), ("hot", later)):
        names = set()
        for fn in fns:
            # A complete-object constructor or destructor is an alias of the
            # base-object one, whose section holds the code.
            for name in (fn, re.sub(r"([CD])1(E)", r"\g<1>2\2", fn, count=1)):
                if name in sections:
                    names.add(name)
                    break
        for name in sorted(names - listed):
            print(group, name)
        listed |= names


if __name__ == "__main__":
    main()
