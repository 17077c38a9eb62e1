#!/usr/bin/env python3
"""Where the time of a job's launch goes, from the scheduler's records.

    scripts/launch_sched.py BUILD_DIR [-n N] [--reps R] [--client PATH]

Runs N processes of the wire-up benchmark's client (or PATH) under the
stand-in host (--ops inline) R times under `perf sched record` and prints,
for each run, the launch window (from the host's first child to the last
child's exec), how long the children waited from their start to first
running and from there to their exec (medians and maximums), and the
processor time everything on the machine took in that window: the host's
main thread, its other threads (the server), the children before exec, the
clients' main threads and their other threads (progress threads), and
other programs by name. A window whose processors were all busy is
stretched by what ran in it, not by the host's waits. perf must be
installed and allowed to record scheduler events; BUILD_DIR is a build
with the benchmarks (-DDUVA_BUILD_BENCH=ON).
"""
import argparse
import collections
import os
import re
import subprocess
import sys
import tempfile


def records(path):
    out = subprocess.run(["perf", "script", "-i", path, "-F", "comm,pid,tid,time,event,trace"],
                         capture_output=True, text=True, check=True).stdout
    rows = []
    pattern = re.compile(r"\s*(.+?)\s+(\d+)/(\d+)\s+(\d+\.\d+):\s+(\S+):\s*(.*)")
    for line in out.splitlines():
        m = pattern.match(line)
        if m:
            rows.append((m.group(1), int(m.group(2)), int(m.group(3)), float(m.group(4)),
                         m.group(5), m.group(6)))
    return rows


def analyse(rows, host, client_comm):
    started = {}  # child pid -> time the host started it (its threads too, at first)
    for comm, pid, tid, t, event, trace in rows:
        if event != "sched:sched_process_fork" or pid != host:
            continue
        m = re.search(r"child_pid=(\d+)", trace)
        if m:
            started[int(m.group(1))] = t
    # The host's threads run under its process id, its children under their own.
    processes = {pid for comm, pid, tid, t, event, trace in rows}
    started = {p: t for p, t in started.items() if p in processes and p != host}
    # A child's exec shows as its first record under the client's name.
    execd = {}
    for comm, pid, tid, t, event, trace in rows:
        if comm.startswith(client_comm) and pid in started and pid not in execd:
            execd[pid] = t
    if not execd:
        return None
    t0 = min(started[p] for p in execd)
    t1 = max(execd.values())
    first_run = {}
    for comm, pid, tid, t, event, trace in rows:
        if event == "sched:sched_switch":
            m = re.search(r"next_pid=(\d+)", trace)
            if m and int(m.group(1)) in execd and int(m.group(1)) not in first_run:
                first_run[int(m.group(1))] = t
    waited = sorted(1000 * (first_run[p] - started[p]) for p in first_run)
    to_exec = sorted(1000 * (execd[p] - first_run[p]) for p in first_run)
    cpu = collections.Counter()
    for comm, pid, tid, t, event, trace in rows:
        if event != "sched:sched_stat_runtime" or not t0 <= t <= t1:
            continue
        ns = int(re.search(r"runtime=(\d+)", trace).group(1))
        if pid == host:
            what = "host main thread" if tid == host else "host other threads (server)"
        elif comm.startswith(client_comm):
            what = "client main threads" if tid == pid else "client other threads"
        elif pid in started:
            what = "children before exec"
        else:
            what = "other: " + comm
        cpu[what] += ns
    return {"children": len(execd), "window": 1000 * (t1 - t0), "waited": waited,
            "to_exec": to_exec, "cpu": cpu}


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("build")
    ap.add_argument("-n", type=int, default=128)
    ap.add_argument("--reps", type=int, default=1)
    ap.add_argument("--client")
    a = ap.parse_args()
    host = os.path.join(a.build, "host", "duva_host")
    client = a.client or os.path.join(a.build, "bench", "wireup_client")
    cores = os.cpu_count()
    with tempfile.TemporaryDirectory() as tmp:
        env = dict(os.environ, DUVA_SYSTEM_TMPDIR=tmp, DUVA_SERVER_TMPDIR=tmp)
        data = os.path.join(tmp, "sched.data")
        pidfile = os.path.join(tmp, "host.pid")
        for rep in range(a.reps):
            load = open("/proc/loadavg").read().split()[0]
            # The host's process id tells its records from those of other
            # hosts running on the machine.
            command = ["sh", "-c", 'echo $$ > "$0"; exec "$@"', pidfile, host, "--ops", "inline",
                       "-n", str(a.n), "--timeout", "120", "--", client]
            subprocess.run(["perf", "sched", "record", "-o", data, "--"] + command,
                           env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                           timeout=300, check=True)
            r = analyse(records(data), int(open(pidfile).read()), os.path.basename(client)[:15])
            if r is None:
                print("no child of the host was seen to exec", file=sys.stderr)
                return 1
            med = lambda v: v[len(v) // 2]
            busy = sum(r["cpu"].values()) / 1e6
            print(f"N={a.n} run {rep + 1} (load {load}): {r['children']} children, launch window "
                  f"{r['window']:.1f} ms; start to first run median {med(r['waited']):.2f} ms "
                  f"(max {r['waited'][-1]:.2f}), first run to exec median {med(r['to_exec']):.2f} ms "
                  f"(max {r['to_exec'][-1]:.2f}); processor time in the window {busy:.1f} ms of "
                  f"{cores * r['window']:.1f} ms")
            for what, ns in r["cpu"].most_common(10):
                print(f"    {what:32s} {ns / 1e6:9.1f} ms")
    return 0


if __name__ == "__main__":
    sys.exit(main())
