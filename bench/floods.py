#!/usr/bin/env python3
"""Idle and stalled connections against servers that are already listening
(bench/run.sh starts them): for each server in turn

- 10,000 persistent connections, each after one answered request, held
  idle: the server's threads and RSS while they are held;
- 1,000 connections trickling request heads (a byte a second), then 1,000
  silent connections, then 1,000 requests whose unread bodies trickle in (a
  byte a second after a complete head): a normal GET on a new connection
  once a second, its success count and latencies (p50, p99, worst).

Standard library only; figures, never a verdict that fails the run.
Each --server is NAME:PID:PORT; the first is compared with the second."""

import argparse
import os
import resource
import selectors
import socket
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from measure import fmt, process_group, status_kib  # noqa: E402

REQUEST = b"GET /small.bin HTTP/1.1\r\nHost: bench\r\n\r\n"
# A valid head that never ends: a header line grows by a byte a second.
SLOW_HEAD = b"GET /small.bin HTTP/1.1\r\nHost: bench\r\nX-Slow: "
# A complete head whose body nobody reads (a static file's answer does not):
# the server discards it as it trickles in, a byte a second.
DISCARD_HEAD = b"GET /small.bin HTTP/1.1\r\nHost: bench\r\nContent-Length: 1000000\r\n\r\n"
FIRST_BYTES = {"trickling heads": SLOW_HEAD, "silent": b"", "trickled discards": DISCARD_HEAD}


def raise_fd_limit(wanted):
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < wanted:
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(wanted, hard), hard))
    return resource.getrlimit(resource.RLIMIT_NOFILE)[0]


def open_connections(port, count, first_bytes=b""):
    """count connections, each sent first_bytes; those refused are left out."""
    socks = []
    for _ in range(count):
        try:
            s = socket.create_connection(("127.0.0.1", port), timeout=5)
            if first_bytes:
                s.sendall(first_bytes)
            socks.append(s)
        except OSError:
            break
    return socks


def idle_persistent(port, count, batch=100):
    """count connections with one request answered on each, kept open,
    opened a batch at a time (as clients ramp up; a burst of thousands would
    measure the listen backlog instead). Returns the sockets still open and
    how many got their answer."""
    socks, answered = [], 0
    while len(socks) < count:
        got, ok = answer_batch(port, min(batch, count - len(socks)))
        socks += got
        answered += ok
        if not got:
            break
    return socks, answered


def answer_batch(port, count):
    socks = open_connections(port, count)
    sel = selectors.DefaultSelector()
    for s in socks:
        s.setblocking(False)
        try:
            s.send(REQUEST)
            sel.register(s, selectors.EVENT_READ, b"")
        except OSError:
            pass
    answered = 0
    pending = {s: b"" for s in socks}
    end = time.time() + 30
    while pending and time.time() < end:
        for key, _ in sel.select(timeout=1):
            s = key.fileobj
            try:
                chunk = s.recv(65536)
            except OSError:
                chunk = b""
            if not chunk:
                sel.unregister(s)
                pending.pop(s, None)
                continue
            pending[s] += chunk
            head, sep, body = pending[s].partition(b"\r\n\r\n")
            if sep and len(body) >= 1024:
                answered += 1
                sel.unregister(s)
                pending.pop(s, None)
    sel.close()
    return socks, answered


def probe(port, seconds):
    """A normal GET on a new connection once a second: latencies of those
    that succeeded, and the number of failures."""
    latencies, failures = [], 0
    for _ in range(seconds):
        started = time.time()
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=5) as s:
                s.sendall(b"GET /small.bin HTTP/1.1\r\nHost: bench\r\nConnection: close\r\n\r\n")
                data = b""
                while True:
                    chunk = s.recv(65536)
                    if not chunk:
                        break
                    data += chunk
            if data.startswith(b"HTTP/1.1 200") and \
                    len(data.partition(b"\r\n\r\n")[2]) == 1024:
                latencies.append(time.time() - started)
            else:
                failures += 1
        except OSError:
            failures += 1
        time.sleep(max(0.0, 1.0 - (time.time() - started)))
    return latencies, failures


def percentile(values, p):
    if not values:
        return None
    values = sorted(values)
    return values[min(len(values) - 1, int(round(p / 100.0 * (len(values) - 1))))]


def flood(port, count, label, seconds):
    """Holds count stalled connections (label: a key of FIRST_BYTES) while
    probing once a second; all but the silent ones send a byte a second."""
    trickle = label != "silent"
    socks = open_connections(port, count, FIRST_BYTES[label])
    latencies, failures = [], 0
    try:
        for _ in range(seconds):
            if trickle:
                for s in socks:
                    try:
                        s.send(b"x")
                    except OSError:
                        pass
            got, failed = probe(port, 1)
            latencies += got
            failures += failed
    finally:
        for s in socks:
            s.close()
    return len(socks), latencies, failures


def close_all(socks):
    for s in socks:
        s.close()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--idle", type=int, default=10000)
    ap.add_argument("--stalled", type=int, default=1000)
    ap.add_argument("--seconds", type=int, default=20)
    ap.add_argument("--server", action="append", required=True)
    args = ap.parse_args()
    limit = raise_fd_limit(args.idle + args.stalled + 1024)
    servers = []
    for spec in args.server:
        name, pid, port = spec.split(":")
        servers.append({"name": name, "pid": int(pid), "port": int(port)})

    print("client fd limit %d" % limit)
    for s in servers:
        pids = process_group(s["pid"])
        before = status_kib(pids, "Threads")
        started = time.time()
        socks, answered = idle_persistent(s["port"], args.idle)
        took = time.time() - started
        time.sleep(1)
        s["idle_conns"] = len(socks)
        s["idle_answered"] = answered
        s["idle_threads"] = status_kib(pids, "Threads")
        s["idle_rss"] = status_kib(pids, "VmRSS")
        # Workers started for the ramp retire after idle_time (10 s).
        time.sleep(12)
        s["idle_threads_later"] = status_kib(pids, "Threads")
        s["idle_rss_later"] = status_kib(pids, "VmRSS")
        still = 0
        for sock in socks:
            try:
                sock.setblocking(False)
                still += 1 if sock.recv(1) else 0
            except BlockingIOError:
                still += 1
            except OSError:
                pass
        s["idle_open"] = still
        close_all(socks)
        print("%-13s %d idle persistent connections (%d answered, %d still open after %.1f s):"
              " threads %d (before %d, %d after 12 s more), RSS %s (%s after 12 s more)" % (
                  s["name"], s["idle_conns"], answered, still, took + 13, s["idle_threads"],
                  before, s["idle_threads_later"], fmt(s["idle_rss"], "kib"),
                  fmt(s["idle_rss_later"], "kib")), flush=True)
        time.sleep(2)

    for label in FIRST_BYTES:
        for s in servers:
            held, lat, failed = flood(s["port"], args.stalled, label, args.seconds)
            s[label] = (held, lat, failed)
            print("%-13s %d %s: %d of %d GETs ok, p50 %s p99 %s worst %s" % (
                s["name"], held, label, len(lat), len(lat) + failed,
                fmt(percentile(lat, 50), "time"), fmt(percentile(lat, 99), "time"),
                fmt(max(lat) if lat else None, "time")), flush=True)
            time.sleep(2)

    print()
    print("%-44s" % "" + "".join("%16s" % s["name"] for s in servers))
    rows = [("10k idle keep-alive: threads", lambda s: "%d" % s["idle_threads"]),
            ("10k idle keep-alive: threads 12 s later", lambda s: "%d" % s["idle_threads_later"]),
            ("10k idle keep-alive: RSS (target < 64 MiB)", lambda s: fmt(s["idle_rss"], "kib")),
            ("10k idle keep-alive: still open", lambda s: "%d" % s["idle_open"])]
    for label in FIRST_BYTES:
        rows.append(("1k %s: GETs ok" % label,
                     lambda s, l=label: "%d/%d" % (len(s[l][1]), len(s[l][1]) + s[l][2])))
        rows.append(("1k %s: p99 (target < 100 ms)" % label,
                     lambda s, l=label: fmt(percentile(s[l][1], 99), "time")))
    for label, value in rows:
        print("%-44s" % label + "".join("%16s" % value(s) for s in servers))
    return 0


if __name__ == "__main__":
    sys.exit(main())
