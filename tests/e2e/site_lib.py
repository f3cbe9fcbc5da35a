"""Helpers of the web-site end-to-end tests: start crvnwebserver on a free
loopback port with its own configuration, talk raw HTTP, count checks."""
import os
import signal
import socket
import subprocess
import sys
import tempfile
import time

BIN_DIR = os.environ.get("CRVN_BIN_DIR", "")
WINE = os.environ.get("CRVN_WINE", "")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Server:
    """One crvnwebserver in desktop mode with a generated configuration."""

    def __init__(self, workdir, options):
        self.workdir = workdir
        self.port = free_port()
        opts = dict(options)
        opts["ports"] = "127.0.0.1:%d" % self.port
        opts.setdefault("error_log", os.path.join(workdir, "error.log"))
        self.error_log = opts["error_log"]
        self.conf = os.path.join(workdir, "site.conf")
        with open(self.conf, "w") as f:
            for k, v in opts.items():
                f.write("%s %s\n" % (k, v))
        if WINE:
            cmd = [WINE, os.path.join(BIN_DIR, "crvnwebserver.exe"), "-desktop", self.conf]
        else:
            cmd = [os.path.join(BIN_DIR, "crvnwebserver"), "-desktop", self.conf]
        self.out = open(os.path.join(workdir, "server.out"), "w")
        self.proc = subprocess.Popen(cmd, cwd=workdir, stdout=self.out, stderr=subprocess.STDOUT,
                                     stdin=subprocess.DEVNULL)
        deadline = time.time() + 30
        while time.time() < deadline:
            if self.proc.poll() is not None:
                raise RuntimeError("server exited with %s" % self.proc.returncode)
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=1):
                    return
            except OSError:
                time.sleep(0.2)
        self.stop()
        raise RuntimeError("server did not listen on port %d" % self.port)

    def url(self, path):
        return "http://127.0.0.1:%d%s" % (self.port, path)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(timeout=10)
        self.out.close()


def raw(port, data, timeout=15):
    """Sends data, reads until the server closes; returns all bytes."""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        s.sendall(data)
        chunks = []
        while True:
            try:
                b = s.recv(65536)
            except socket.timeout:
                break
            if not b:
                break
            chunks.append(b)
        return b"".join(chunks)


def get(port, path, method="GET", headers=()):
    req = "%s %s HTTP/1.1\r\nHost: 127.0.0.1\r\n" % (method, path)
    for h in headers:
        req += h + "\r\n"
    return raw(port, (req + "\r\n").encode("latin-1"))


def split_response(resp):
    """(status line, {lower-case name: value}, body)."""
    head, _, body = resp.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers[name.strip().lower()] = value.strip()
    return lines[0], headers, body


def error_response(status, reason, detail):
    body = ("Error %d: %s\n%s" % (status, reason, detail)).encode()
    return (("HTTP/1.1 %d %s\r\nContent-Type: text/plain\r\nContent-Length: %d\r\n"
             "Connection: close\r\n\r\n") % (status, reason, len(body))).encode() + body


def curl(*args, timeout=30):
    r = subprocess.run(["curl", "-s", "--max-time", "20"] + list(args), capture_output=True,
                       timeout=timeout)
    return r.stdout


class Checks:
    def __init__(self):
        self.passed = 0
        self.failed = 0

    def check(self, name, ok, detail=""):
        if ok:
            self.passed += 1
        else:
            self.failed += 1
            print("FAIL: %s %s" % (name, detail if isinstance(detail, str) else repr(detail)))
        sys.stdout.flush()
        return ok

    def equal(self, name, got, want):
        return self.check(name, got == want, "\n  got:  %r\n  want: %r" % (got, want))

    def finish(self):
        print("%d passed, %d failed" % (self.passed, self.failed))
        sys.exit(1 if self.failed else 0)


def temp_dir():
    return tempfile.TemporaryDirectory(prefix="crvn-site-")
