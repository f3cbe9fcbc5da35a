"""Helpers of the web-site end-to-end tests: start crvnwebserver on a free
loopback port with its own configuration, talk raw HTTP, count checks."""
import os
import socket
import subprocess
import sys

import crvn_testlib as lib

BIN_DIR = lib.BIN_DIR
WINE = lib.WINE
host_path = lib.host_path


class Server:
    """crvnwebserver in desktop mode in a directory of its own (crvn_testlib):
    populate(dir, docroot) fills it before the start; option values that name
    files are given as host paths."""

    def __init__(self, options, populate=None):
        self.srv = lib.prepare_server(list(options.items()))
        self.workdir = self.srv.dir
        self.root = self.srv.docroot
        self.port = self.srv.port
        self.error_log = self.srv.error_log
        if populate is not None:
            populate(self.workdir, self.root)
        lib.launch(self.srv)
        if not lib.wait_for_port(self.port, self.srv.proc):
            lib.kill_server(self.srv)
            raise RuntimeError("server did not listen on %d: %s" % (self.port, self.srv.stderr()))

    def url(self, path):
        return "http://127.0.0.1:%d%s" % (self.port, path)

    def stop(self):
        """Stops the server; its exit status (None if it had to be killed)."""
        if self.srv.proc.poll() is not None:
            return self.srv.proc.returncode
        try:
            return lib.stop_server(self.srv, expect_exit=None)
        except AssertionError:
            return None
        finally:
            lib.kill_server(self.srv)

    def stop_and_check(self, checks):
        """Stops the server and records a clean exit without sanitizer reports."""
        code = self.stop()
        checks.equal("server exit status", code, 0)
        err = self.srv.stderr()
        checks.check("no sanitizer report", "Sanitizer" not in err and "runtime error" not in err,
                     err[-2000:])

    def remove(self):
        lib.remove_server_dir(self.srv)


def run_program(args):
    """Runs the program to its end in a scratch directory; its exit code."""
    return lib.run_program(args)[0]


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


split_response = lib.split_response
without_date = lib.without_date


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
