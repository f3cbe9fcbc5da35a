#!/usr/bin/env python3
"""Idle and stalled connections against servers that are already listening
(bench/run.sh starts them): for each server in turn

- 10,000 persistent connections, each after one answered request, held
  idle: the server's threads and RSS while they are held;
- floods of 1,000 connections each: request heads trickling in (a byte a
  second), silent connections, requests whose unread bodies trickle in (a
  byte a second after a complete head), request bodies the server must read
  trickling in (a byte every 20 s), and requests for a 50 MB file whose
  answers are never read. During each, a normal GET on a new connection
  once a second: its success count and latencies (p50, p99, worst). At the
  end of each, while the flood is still held, SIGTERM to the server and the
  seconds until it exits (nginx: its master); then the server is started
  again with the command given by --restart.

Standard library only; figures, never a verdict that fails the run.
Each --server is NAME:PID:PORT; the first is compared with the second.
Each --restart is NAME=SHELL COMMAND that starts that server again on the
same port (without one, a server gets no SIGTERM). Each --body-target is
NAME=METHOD:PATH, a request whose body that server reads (without one, a
server has no slow-body flood)."""

import argparse
import os
import resource
import selectors
import signal
import socket
import subprocess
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
# A 50 MB answer the client never reads.
UNREAD_REQUEST = b"GET /fifty.bin HTTP/1.1\r\nHost: bench\r\n\r\n"
SLOW_BODY_LENGTH = 100000


def body_head(target):
    """A complete head for METHOD:PATH announcing a body the server reads."""
    method, path = target.split(":", 1)
    return ("%s %s HTTP/1.1\r\nHost: bench\r\nContent-Type: application/octet-stream\r\n"
            "Content-Length: %d\r\n\r\n" % (method, path, SLOW_BODY_LENGTH)).encode()


# label: (the bytes each connection sends first, given the server; seconds
# between the further bytes it sends, 0 for none).
FLOODS = {
    "trickling heads": (lambda s: SLOW_HEAD, 1),
    "silent": (lambda s: b"", 0),
    "trickled discards": (lambda s: DISCARD_HEAD, 1),
    "slow bodies": (lambda s: body_head(s["body_target"]) if s.get("body_target") else None, 20),
    "unread answers": (lambda s: UNREAD_REQUEST, 0),
}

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


def flood(s, count, label, seconds):
    """Holds count stalled connections (label: a key of FLOODS) while
    probing once a second; then, the connections still held, SIGTERM to the
    server. Returns (opened, still held at the end, latencies, failures,
    SIGTERM seconds or None)."""
    first_bytes, every = FLOODS[label]
    socks = open_connections(s["port"], count, first_bytes(s))
    latencies, failures, stop = [], 0, None
    try:
        for second in range(seconds):
            if every and second % every == 0:
                for sock in socks:
                    try:
                        sock.send(b"x")
                    except OSError:
                        pass
            got, failed = probe(s["port"], 1)
            latencies += got
            failures += failed
        held = still_held(socks)
        if s.get("restart"):
            stop = sigterm_seconds(s)
    finally:
        for sock in socks:
            sock.close()
    if s.get("restart"):
        restart(s)
    return len(socks), held, latencies, failures, stop


def still_held(socks):
    """Connections neither closed nor reset by the server (an answer may be
    waiting in them)."""
    held = 0
    for sock in socks:
        try:
            sock.setblocking(False)
            held += 1 if sock.recv(1, socket.MSG_PEEK) else 0
        except BlockingIOError:
            held += 1
        except OSError:
            pass
    return held


def exited(s):
    if s.get("proc") is not None:
        return s["proc"].poll() is not None
    try:
        with open("/proc/%d/stat" % s["pid"]) as f:
            return f.read().rpartition(")")[2].split()[0] == "Z"
    except OSError:
        return True


def sigterm_seconds(s, limit=30.0):
    """SIGTERM, then the seconds until the process has exited (a zombie
    whose parent has not yet waited counts as exited); None if it has not
    after limit seconds, and then it is killed."""
    started = time.time()
    os.kill(s["pid"], signal.SIGTERM)
    while time.time() - started < limit:
        if exited(s):
            return time.time() - started
        time.sleep(0.005)
    os.kill(s["pid"], signal.SIGKILL)
    return None


def restart(s):
    """Starts the server again with its command and waits until it answers."""
    while not exited(s):
        time.sleep(0.05)
    s["proc"] = subprocess.Popen(s["restart"], shell=True, stdin=subprocess.DEVNULL)
    s["pid"] = s["proc"].pid
    end = time.time() + 10
    while time.time() < end and s["proc"].poll() is None:
        got, _ = probe(s["port"], 1)
        if got:
            return
    print("warning: %s did not come back on port %d" % (s["name"], s["port"]), file=sys.stderr)


def stop_restarted(servers):
    for s in servers:
        if s.get("proc") is not None and s["proc"].poll() is None:
            s["proc"].terminate()
            try:
                s["proc"].wait(10)
            except subprocess.TimeoutExpired:
                s["proc"].kill()
                s["proc"].wait()

def close_all(socks):
    for s in socks:
        s.close()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--idle", type=int, default=10000, help="0 leaves the idle connections out")
    ap.add_argument("--stalled", type=int, default=1000, help="connections per flood (N)")
    ap.add_argument("--seconds", type=int, default=40, help="seconds each flood is probed")
    ap.add_argument("--flood", action="append", choices=list(FLOODS),
                    help="floods to run (default: all)")
    ap.add_argument("--server", action="append", required=True)
    ap.add_argument("--restart", action="append", default=[])
    ap.add_argument("--body-target", action="append", default=[])
    args = ap.parse_args()
    limit = raise_fd_limit(args.idle + args.stalled + 1024)
    servers = []
    for spec in args.server:
        name, pid, port = spec.split(":")
        servers.append({"name": name, "pid": int(pid), "port": int(port)})
    by_name = {s["name"]: s for s in servers}
    for key, specs in (("restart", args.restart), ("body_target", args.body_target)):
        for spec in specs:
            name, _, value = spec.partition("=")
            by_name[name][key] = value
    floods = args.flood or list(FLOODS)
    # Killed or interrupted, it still stops the servers it started again.
    signal.signal(signal.SIGTERM, lambda signum, frame: sys.exit(128 + signum))
    try:
        run(servers, args, floods, limit)
    finally:
        stop_restarted(servers)
    return 0


def run(servers, args, floods, limit):
    print("client fd limit %d; %d s per flood" % (limit, args.seconds))
    for s in servers if args.idle else []:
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

    for label in floods:
        for s in servers:
            if FLOODS[label][0](s) is None:
                continue
            load = os.getloadavg()[0]
            opened, held, lat, failed, stop = flood(s, args.stalled, label, args.seconds)
            s[label] = (held, lat, failed, stop)
            print("%-13s %d %s (%d held at the end): %d of %d GETs ok, p50 %s p99 %s worst %s;"
                  " SIGTERM %s (load %.2f before)" % (
                      s["name"], opened, label, held, len(lat), len(lat) + failed,
                      fmt(percentile(lat, 50), "time"), fmt(percentile(lat, 99), "time"),
                      fmt(max(lat) if lat else None, "time"), fmt_stop(s, stop), load),
                  flush=True)
            time.sleep(2)

    print()
    n = "%d" % args.stalled if args.stalled % 1000 else "%dk" % (args.stalled // 1000)
    print("%-44s" % "" + "".join("%16s" % s["name"] for s in servers))
    rows = []
    if args.idle:
        rows += [("10k idle keep-alive: threads", lambda s: "%d" % s["idle_threads"]),
                 ("10k idle keep-alive: threads 12 s later",
                  lambda s: "%d" % s["idle_threads_later"]),
                 ("10k idle keep-alive: RSS (target < 64 MiB)", lambda s: fmt(s["idle_rss"], "kib")),
                 ("10k idle keep-alive: still open", lambda s: "%d" % s["idle_open"])]
    for label in floods:
        rows.append(("%s %s: GETs ok" % (n, label),
                     lambda s, l=label: "%d/%d" % (len(s[l][1]), len(s[l][1]) + s[l][2])
                     if l in s else "-"))
        rows.append(("%s %s: p99 (target < 100 ms)" % (n, label),
                     lambda s, l=label: fmt(percentile(s[l][1], 99), "time") if l in s else "-"))
        rows.append(("%s %s: held at the end" % (n, label),
                     lambda s, l=label: "%d" % s[l][0] if l in s else "-"))
        rows.append(("%s %s: SIGTERM (target < 2 s)" % (n, label),
                     lambda s, l=label: fmt_stop(s, s[l][3]) if l in s else "-"))
    for label, value in rows:
        print("%-44s" % label + "".join("%16s" % value(s) for s in servers))


def fmt_stop(s, seconds):
    if not s.get("restart"):
        return "-"
    return "%.2f s" % seconds if seconds is not None else "> 30 s"

if __name__ == "__main__":
    sys.exit(main())
