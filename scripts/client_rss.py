#!/usr/bin/env python3
"""Resident memory of an idle client against a plain C program, by mapping.

    scripts/client_rss.py BUILD_DIR [--reps 5]

Builds two programs in a temporary directory: a client that starts, puts 128
bytes, commits and waits, linked with BUILD_DIR/libprocmgmt.a the way a user
links the static library (g++, the system's shared libraries, the compiler's
default position-independent executable), and a plain C program that waits
the same way. Runs each in turn --reps times (the client as a one-process job
of BUILD_DIR's stand-in host), reads /proc/PID/smaps once the program waits,
and prints the median resident KiB of each mapping and in total, and the
client's total less the plain program's, measured in the same run.
"""
import argparse
import collections
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

WAIT = r"""
    char path[4096];
    snprintf(path, sizeof path, "%s/go", argv[1]);
    int go = open(path, O_RDWR);
    if (go < 0) return 2;
    snprintf(path, sizeof path, "%s/ready", argv[1]);
    FILE *f = fopen(path, "w");
    if (f) fclose(f);
    char c;
    if (read(go, &c, 1) != 1) return 2;
"""
HEAD = "#include <fcntl.h>\n#include <stdio.h>\n#include <string.h>\n#include <unistd.h>\n"
PLAIN = HEAD + "int main(int argc, char **argv)\n{\n    if (argc != 2) return 2;" + WAIT + "    return 0;\n}\n"
CLIENT = HEAD + "#include <duva.h>\nint main(int argc, char **argv)\n{\n" + r"""
    if (argc != 2) return 2;
    duva_proc_t me;
    memset(&me, 0, sizeof me);
    if (DUVA_SUCCESS != DUVa_Init(&me, NULL, 0)) return 1;
    unsigned char blob[128];
    memset(blob, 1, sizeof blob);
    duva_value_t v;
    memset(&v, 0, sizeof v);
    v.type = DUVA_BYTE_OBJECT;
    v.data.bo.bytes = (char *) blob;
    v.data.bo.size = sizeof blob;
    if (DUVA_SUCCESS != DUVa_Put(DUVA_GLOBAL, "rss.blob", &v) || DUVA_SUCCESS != DUVa_Commit()) return 1;
""" + WAIT + "    return DUVA_SUCCESS == DUVa_Finalize(NULL, 0) ? 0 : 1;\n}\n"


def build(tmp, build_dir, source_dir):
    for name, text in (("plain", PLAIN), ("client", CLIENT)):
        with open(os.path.join(tmp, name + ".c"), "w") as f:
            f.write(text)
    plain = os.path.join(tmp, "plain")
    client = os.path.join(tmp, "client")
    subprocess.run(["gcc", "-O2", "-o", plain, plain + ".c"], check=True)
    subprocess.run(["gcc", "-O2", "-I" + os.path.join(source_dir, "include"), "-c", client + ".c",
                    "-o", client + ".o"], check=True)
    subprocess.run(["g++", "-o", client, client + ".o", os.path.join(build_dir, "libprocmgmt.a"),
                    "-levent_pthreads", "-levent", "-lhwloc", "-lz", "-ldl", "-lpthread"], check=True)
    return plain, client


def child_of(pid, deadline):
    while time.monotonic() < deadline:
        try:
            with open(f"/proc/{pid}/task/{pid}/children") as f:
                kids = f.read().split()
            if kids:
                return int(kids[0])
        except OSError:
            pass
        time.sleep(0.01)
    raise RuntimeError("the host started no client")


def measure(tmp, program, host):
    d = tempfile.mkdtemp(dir=tmp)
    # The program holds this pipe open and waits for one byte on it.
    os.mkfifo(os.path.join(d, "go"))
    env = dict(os.environ, DUVA_SYSTEM_TMPDIR=d, DUVA_SERVER_TMPDIR=d)
    cmd = [program, d] if host is None else [host, "--ops", "inline", "-n", "1", "--timeout", "60", "--", program, d]
    p = subprocess.Popen(cmd, env=env, stdout=subprocess.DEVNULL)
    deadline = time.monotonic() + 60
    try:
        while not os.path.exists(os.path.join(d, "ready")):
            if time.monotonic() > deadline or p.poll() is not None:
                raise RuntimeError(f"{program} did not reach its wait")
            time.sleep(0.01)
        pid = p.pid if host is None else child_of(p.pid, deadline)
        rss, name = collections.Counter(), None
        with open(f"/proc/{pid}/smaps") as f:
            for line in f:
                field = line.split()
                if not field[0].endswith(":"):
                    path = field[5] if len(field) > 5 else "[anonymous]"
                    name = "program" if path == program else os.path.basename(path)
                elif field[0] == "Rss:":
                    rss[name] += int(field[1])
        rss["total"] = sum(rss.values())
        go = os.open(os.path.join(d, "go"), os.O_WRONLY | os.O_NONBLOCK)
        os.write(go, b"g")
        os.close(go)
        if p.wait(timeout=60) != 0:
            raise RuntimeError(f"{program} failed")
        return rss
    finally:
        if p.poll() is None:
            p.kill()
            p.wait()
        shutil.rmtree(d, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("build")
    ap.add_argument("--reps", type=int, default=5)
    a = ap.parse_args()
    build_dir = os.path.abspath(a.build)
    with open(os.path.join(build_dir, "CMakeCache.txt")) as f:
        source_dir = next(l.split("=", 1)[1].strip() for l in f if l.startswith("CMAKE_HOME_DIRECTORY:INTERNAL="))
    host = os.path.join(build_dir, "host", "duva_host")
    with tempfile.TemporaryDirectory() as tmp:
        plain, client = build(tmp, build_dir, source_dir)
        runs = {"plain C": [], "client": []}
        for _ in range(a.reps):
            runs["plain C"].append(measure(tmp, plain, None))
            runs["client"].append(measure(tmp, client, host))
    names = []
    for r in runs["client"] + runs["plain C"]:
        names += [n for n in r if n not in names and n != "total"]
    med = {k: {n: statistics.median(r.get(n, 0) for r in v) for n in names + ["total"]} for k, v in runs.items()}
    print(f"Resident KiB by mapping, median of {a.reps} (load {os.getloadavg()[0]:.1f})\n")
    print("| mapping | plain C | client |\n|---|---|---|")
    for n in sorted(names, key=lambda n: -med["client"][n]):
        if med["client"][n] or med["plain C"][n]:
            print(f"| {n} | {med['plain C'][n]:.0f} | {med['client'][n]:.0f} |")
    print(f"| total | {med['plain C']['total']:.0f} | {med['client']['total']:.0f} |")
    print(f"\nclient - plain C: {med['client']['total'] - med['plain C']['total']:.0f} KiB")


if __name__ == "__main__":
    sys.exit(main())
