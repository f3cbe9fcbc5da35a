#!/usr/bin/env python3
"""Runs the rounds of bench/run.sh against servers that are already listening
and prints medians, ratios and targets. Standard library only.

Each --server is NAME:PID:PORT; the first one is measured against the second.
CPU time and memory are read from /proc for the PID and its direct children
(nginx's master and workers).

--ceiling NAME:PID:PORT is a bare responder with a fixed 1 KiB answer: it
takes its turn in the small-file runs only, and every server's figures there
are also given as a ratio to it."""

import argparse
import os
import re
import statistics
import subprocess
import sys
import threading
import time

CLK_TCK = os.sysconf("SC_CLK_TCK")
SMALL = "/small.bin"
BIG = "/big.bin"


def read_stat(pid):
    """(ppid, utime + stime in ticks) or None if the process is gone."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            data = f.read()
    except OSError:
        return None
    fields = data[data.rindex(")") + 2:].split()
    return int(fields[1]), int(fields[11]) + int(fields[12])


def process_group(pid):
    """The server's pid and its direct children."""
    pids = [pid]
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        st = read_stat(int(entry))
        if st and st[0] == pid:
            pids.append(int(entry))
    return pids


def cpu_seconds(pids):
    total = 0
    for p in pids:
        st = read_stat(p)
        if st:
            total += st[1]
    return total / CLK_TCK


def status_kib(pids, key):
    """Sum of a /proc/<pid>/status field in KiB (VmRSS, VmHWM) or count (Threads)."""
    total = 0
    for p in pids:
        try:
            with open("/proc/%d/status" % p) as f:
                for line in f:
                    if line.startswith(key + ":"):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total


class Sampler:
    """Polls resident memory and thread count of a process group while a load runs."""

    def __init__(self, pids):
        self.pids = pids
        self.peak_rss = 0
        self.peak_threads = 0
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)

    def run(self):
        while not self.stop.is_set():
            self.peak_rss = max(self.peak_rss, status_kib(self.pids, "VmRSS"))
            self.peak_threads = max(self.peak_threads, status_kib(self.pids, "Threads"))
            self.stop.wait(0.2)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.stop.set()
        self.thread.join()


TIME_UNITS = {"us": 1e-6, "ms": 1e-3, "s": 1.0, "m": 60.0, "h": 3600.0}


def parse_wrk(text):
    out = {"rps": None, "p99": None, "requests": None, "errors": 0, "non2xx": 0}
    m = re.search(r"Requests/sec:\s*([\d.]+)", text)
    if m:
        out["rps"] = float(m.group(1))
    m = re.search(r"^\s*99%\s+([\d.]+)(us|ms|s|m|h)\s*$", text, re.M)
    if m:
        out["p99"] = float(m.group(1)) * TIME_UNITS[m.group(2)]
    m = re.search(r"(\d+) requests in", text)
    if m:
        out["requests"] = int(m.group(1))
    m = re.search(r"Socket errors: connect (\d+), read (\d+), write (\d+), timeout (\d+)", text)
    if m:
        out["errors"] = sum(int(g) for g in m.groups())
    m = re.search(r"Non-2xx or 3xx responses: (\d+)", text)
    if m:
        out["non2xx"] = int(m.group(1))
    return out


def run_wrk(port, duration, conns, pid, close=True):
    """wrk on the small file: a new connection per request (close), or
    connections kept open between requests."""
    pids = process_group(pid)
    cpu0 = cpu_seconds(pids)
    cmd = ["wrk", "-t2", "-c%d" % conns, "-d%s" % duration, "--latency"]
    if close:
        cmd += ["-H", "Connection: close"]
    cmd += ["http://127.0.0.1:%d%s" % (port, SMALL)]
    with Sampler(pids) as s:
        proc = subprocess.run(cmd, capture_output=True, text=True, timeout=600)
    cpu = cpu_seconds(pids) - cpu0
    res = parse_wrk(proc.stdout)
    res["cpu"] = cpu
    res["cpu_per_req"] = cpu / res["requests"] if res["requests"] else None
    res["peak_rss"] = s.peak_rss
    res["peak_threads"] = s.peak_threads
    if res["rps"] is None:
        sys.stderr.write("wrk output not understood:\n%s%s\n" % (proc.stdout, proc.stderr))
    return res


def run_download(port, pid, expected):
    pids = process_group(pid)
    cpu0 = cpu_seconds(pids)
    with Sampler(pids) as s:
        proc = subprocess.run(
            ["curl", "-s", "-o", "/dev/null", "--max-time", "300",
             "-w", "%{http_code} %{size_download} %{speed_download}",
             "http://127.0.0.1:%d%s" % (port, BIG)],
            capture_output=True, text=True, timeout=330)
    cpu = cpu_seconds(pids) - cpu0
    try:
        code, size, speed = proc.stdout.split()
        code, size, speed = int(code), int(size), float(speed)
    except ValueError:
        code, size, speed = 0, 0, 0.0
    ok = code == 200 and size == expected
    return {"mbps": speed / 1e6 if ok else None, "code": code, "size": size,
            "cpu": cpu, "peak_rss": s.peak_rss}


def check_small(port):
    proc = subprocess.run(
        ["curl", "-s", "-o", "/dev/null", "--max-time", "10", "-w", "%{http_code} %{size_download}",
         "http://127.0.0.1:%d%s" % (port, SMALL)], capture_output=True, text=True, timeout=20)
    try:
        code, size = proc.stdout.split()
        return int(code), int(size)
    except ValueError:
        return 0, 0


def median(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else None


def fmt(value, unit):
    if value is None:
        return "n/a"
    if unit == "rps":
        return "%.0f" % value
    if unit == "time":
        return "%.2f ms" % (value * 1e3) if value >= 1e-3 else "%.0f us" % (value * 1e6)
    if unit == "cpu":
        return "%.1f us" % (value * 1e6)
    if unit == "mbps":
        return "%.0f MB/s" % value
    if unit == "kib":
        return "%.2f MiB" % (value / 1024.0)
    if unit == "s":
        return "%.3f s" % value
    return str(value)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--duration", default="10s")
    ap.add_argument("--conns", type=int, default=50)
    ap.add_argument("--big-mib", type=int, default=200)
    ap.add_argument("--downloads", type=int, default=3, help="downloads per round")
    ap.add_argument("--server", action="append", required=True)
    ap.add_argument("--ceiling", help="NAME:PID:PORT of the bare responder")
    args = ap.parse_args()

    def record(spec):
        name, pid, port = spec.split(":")
        return {"name": name, "pid": int(pid), "port": int(port), "wrk": [], "ka": [], "dl": []}

    servers = [record(spec) for spec in args.server]
    ceiling = record(args.ceiling) if args.ceiling else None
    # Small-file runs take the ceiling in turn with the servers; downloads don't.
    small_runners = servers + ([ceiling] if ceiling else [])
    big = args.big_mib * 1024 * 1024

    for s in small_runners:
        code, size = check_small(s["port"])
        s["check"] = (code, size)
        note = "" if (code, size) == (200, 1024) else \
            "   <-- expected 200 and 1024 bytes: figures below measure this answer"
        print("check: %-13s GET %s -> %d, %d bytes%s" % (s["name"], SMALL, code, size, note))
        # Idle: after start-up and the probe requests, before any load.
        time.sleep(0.5)
        s["idle_rss"] = status_kib(process_group(s["pid"]), "VmRSS")
        s["idle_threads"] = status_kib(process_group(s["pid"]), "Threads")
        s["idle_anon"] = status_kib(process_group(s["pid"]), "RssAnon")
        s["idle_file"] = status_kib(process_group(s["pid"]), "RssFile")

    print("warm-up ...")
    for s in small_runners:
        run_wrk(s["port"], "2s", args.conns, s["pid"])
        run_wrk(s["port"], "2s", args.conns, s["pid"], close=False)
        if s is not ceiling:
            run_download(s["port"], s["pid"], big)

    for r in range(1, args.rounds + 1):
        for close, key, label in ((True, "wrk", "close"), (False, "ka", "keep")):
            for s in small_runners:
                w = run_wrk(s["port"], args.duration, args.conns, s["pid"], close)
                s[key].append(w)
                print("round %d %-5s %-13s %8s req/s  p99 %-9s cpu/req %-9s errors %d non-2xx %d"
                      " threads %d" % (r, label, s["name"], fmt(w["rps"], "rps"),
                                       fmt(w["p99"], "time"), fmt(w["cpu_per_req"], "cpu"),
                                       w["errors"], w["non2xx"], w["peak_threads"]), flush=True)
        # Several downloads, servers taken in turn from a shifting start: the
        # first one after the loads above would otherwise always be the same.
        for p in range(args.downloads):
            start = (r + p) % len(servers)
            for s in servers[start:] + servers[:start]:
                d = run_download(s["port"], s["pid"], big)
                s["dl"].append(d)
                print("round %d %-13s download %-10s (HTTP %d, %d bytes, server cpu %s)"
                      % (r, s["name"], fmt(d["mbps"], "mbps"), d["code"], d["size"],
                         fmt(d["cpu"], "s")), flush=True)
        for s in small_runners:
            if read_stat(s["pid"]) is None:
                print("error: %s (pid %d) is gone" % (s["name"], s["pid"]))
                return 1

    for s in servers:
        g = process_group(s["pid"])
        s["peak_hwm"] = status_kib(g, "VmHWM")
        s["peak_rss"] = max([w["peak_rss"] for w in s["wrk"]] + [s["peak_hwm"]])
        s["m"] = {
            "rps": median([w["rps"] for w in s["wrk"]]),
            "p99": median([w["p99"] for w in s["wrk"]]),
            "cpu_per_req": median([w["cpu_per_req"] for w in s["wrk"]]),
            "ka_rps": median([w["rps"] for w in s["ka"]]),
            "ka_p99": median([w["p99"] for w in s["ka"]]),
            "ka_cpu_per_req": median([w["cpu_per_req"] for w in s["ka"]]),
            "mbps": median([d["mbps"] for d in s["dl"]]),
            "dl_cpu": median([d["cpu"] for d in s["dl"]]),
            "idle_rss": s["idle_rss"],
            "peak_rss": s["peak_rss"],
        }

    a, b = servers[0], servers[1]
    others = servers[2:]
    print()
    print("medians of %d rounds (wrk -t2 -c%d -d%s --latency on 1 KiB, with"
          " 'Connection: close' and with connections kept open; %d curl downloads of %d MiB"
          " per round)" % (args.rounds, args.conns, args.duration, args.downloads, args.big_mib))
    head = "%-26s %14s %14s %8s   %-22s %-8s" % ("", a["name"], b["name"], "ratio", "target", "")
    head += "".join(" %14s %8s" % (o["name"], "ratio") for o in others)
    print(head)
    print("-" * len(head.rstrip()))

    def ratio(x_server, key):
        x, y = x_server["m"][key], b["m"][key]
        return x / y if x is not None and y else None

    rows = [
        # label, key, unit, target text, check(ratio, a value)
        ("close: requests/s", "rps", "rps", ">= 1.0x nginx",
         lambda r, v: r is not None and r >= 1.0),
        ("close: p99 latency", "p99", "time", "<= 1.0x nginx",
         lambda r, v: r is not None and r <= 1.0),
        ("close: CPU per request", "cpu_per_req", "cpu", "<= 1.0x nginx",
         lambda r, v: r is not None and r <= 1.0),
        ("keep-alive: requests/s", "ka_rps", "rps", ">= 1.0x nginx",
         lambda r, v: r is not None and r >= 1.0),
        ("keep-alive: p99 latency", "ka_p99", "time", "", None),
        ("keep-alive: CPU per req", "ka_cpu_per_req", "cpu", "<= 1.5x nginx",
         lambda r, v: r is not None and r <= 1.5),
        ("%d MiB download" % args.big_mib, "mbps", "mbps", ">= 0.95x nginx",
         lambda r, v: r is not None and r >= 0.95),
        ("server CPU per download", "dl_cpu", "s", "", None),
        ("RSS idle", "idle_rss", "kib", "<= 3 MiB", lambda r, v: v is not None and v <= 3 * 1024),
        ("RSS peak under load", "peak_rss", "kib", "", None),
    ]
    for label, key, unit, target, check in rows:
        r = ratio(a, key)
        verdict = ""
        if check:
            verdict = "met" if check(r, a["m"][key]) else "NOT MET"
        line = "%-26s %14s %14s %8s   %-22s %-8s" % (
            label, fmt(a["m"][key], unit), fmt(b["m"][key], unit),
            "%.2fx" % r if r is not None else "n/a", target, verdict)
        for o in others:
            ro = ratio(o, key)
            line += " %14s %8s" % (fmt(o["m"][key], unit), "%.2fx" % ro if ro is not None else "n/a")
        print(line)
    print()
    for s in servers:
        print("%-13s idle RSS %s anonymous + %s file-backed; idle threads %d, peak threads"
              " under load %d; socket errors %d, non-2xx %d, failed downloads %d" % (
                  s["name"], fmt(s["idle_anon"], "kib"), fmt(s["idle_file"], "kib"),
                  s["idle_threads"], max(w["peak_threads"] for w in s["wrk"] + s["ka"]),
                  sum(w["errors"] for w in s["wrk"] + s["ka"]),
                  sum(w["non2xx"] for w in s["wrk"] + s["ka"]),
                  sum(1 for d in s["dl"] if d["mbps"] is None)))
    print("RSS of nginx is the sum over its master and workers; ratios are to %s."
          % b["name"])
    if ceiling:
        print_ceiling(servers, ceiling, args.rounds)
    return 0


def print_ceiling(servers, c, rounds):
    """Each server's small-file figures as a ratio to the bare responder's."""
    c["m"] = {
        "rps": median([w["rps"] for w in c["wrk"]]),
        "cpu_per_req": median([w["cpu_per_req"] for w in c["wrk"]]),
        "p99": median([w["p99"] for w in c["wrk"]]),
        "ka_rps": median([w["rps"] for w in c["ka"]]),
        "ka_cpu_per_req": median([w["cpu_per_req"] for w in c["ka"]]),
        "ka_p99": median([w["p99"] for w in c["ka"]]),
    }
    m = c["m"]
    print()
    print("the ceiling, a bare responder (medians of %d rounds): close %s req/s, cpu/req %s,"
          " p99 %s; keep-alive %s req/s, cpu/req %s, p99 %s; socket errors %d, non-2xx %d" % (
              rounds, fmt(m["rps"], "rps"), fmt(m["cpu_per_req"], "cpu"),
              fmt(m["p99"], "time"), fmt(m["ka_rps"], "rps"), fmt(m["ka_cpu_per_req"], "cpu"),
              fmt(m["ka_p99"], "time"), sum(w["errors"] for w in c["wrk"] + c["ka"]),
              sum(w["non2xx"] for w in c["wrk"] + c["ka"])))

    def x(s, key):
        v, ref = s["m"][key], m[key]
        return "%.2f×" % (v / ref) if v is not None and ref else "n/a"

    for s in servers:
        line = "%-13s close %s the ceiling (cpu/req %s); keep-alive %s the ceiling (cpu/req %s)" % (
            s["name"], x(s, "rps"), x(s, "cpu_per_req"), x(s, "ka_rps"), x(s, "ka_cpu_per_req"))
        if s is servers[0]:
            v, ref = s["m"]["ka_rps"], m["ka_rps"]
            met = v is not None and ref and v / ref >= 0.9
            line += "   keep-alive target >= 0.9x the ceiling: %s" % ("met" if met else "NOT MET")
        print(line)


if __name__ == "__main__":
    sys.exit(main())
