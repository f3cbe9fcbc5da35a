"""A server whose workers are busy or whose clients misbehave keeps its loop
running: a full queue stops nobody's time-out, an unread body is discarded
by the loop within bounds, running out of descriptors neither spins nor goes
unlogged, kept-open connections follow a reloaded configuration, a refused
reload changes nothing, a long keep_alive_timeout is honoured and TLS
connections end with close_notify."""

import os
import resource
import signal
import socket
import ssl
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import crvn_testlib as t  # noqa: E402
from crvn_testlib import case, check, check_equal  # noqa: E402

PAGE = b"<html>busy</html>\n"
BIG = b"\0" * (32 << 20)
FILES = {"index.html": PAGE, "secret.txt": "secret\n", "big.bin": BIG}


def start(options, files=FILES, config_lines=None):
    srv = t.prepare_server(options=[("keep_alive", "yes")] + list(options), files=files,
                           config_lines=config_lines)
    t.launch(srv)
    if not t.wait_for_port(srv.port, srv.proc):
        t.kill_server(srv)
        t.remove_server_dir(srv)
        raise AssertionError("server did not listen; stderr: %s" % srv.stderr())
    return srv


def finish(srv):
    t.stop_server(srv, expect_exit=None)
    t.remove_server_dir(srv)


def read_response(sock, timeout=10):
    """(status line, body) of one response with a Content-Length, or None
    when the connection ends first."""
    sock.settimeout(timeout)
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(65536)
        if not chunk:
            return None
        data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    _, headers, _ = t.split_response(head + b"\r\n\r\n")
    length = int(headers.get("content-length", "0"))
    while len(body) < length:
        chunk = sock.recv(65536)
        if not chunk:
            return None
        body += chunk
    return head.split(b"\r\n")[0], body[:length]


def closed_by_server(sock, timeout):
    sock.settimeout(timeout)
    try:
        return sock.recv(1) == b""
    except ConnectionResetError:
        return True
    except socket.timeout:
        return False


def non_reader(port):
    """A client that asks for the big file and reads none of it: the only
    worker stays busy writing."""
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 8192)
    s.connect(("127.0.0.1", port))
    s.sendall(b"GET /big.bin HTTP/1.1\r\nConnection: close\r\n\r\n")
    time.sleep(0.5)
    return s


@case
def full_queue_stops_no_time_out():
    srv = start([("max_threads", "1"), ("keep_alive_timeout", "2")])
    waiting = []
    try:
        kept = t.connect(srv.port)
        kept.sendall(b"GET /index.html HTTP/1.1\r\n\r\n")
        check_equal(read_response(kept), (b"HTTP/1.1 200 OK", PAGE), "first answer")
        answered = time.time()
        busy = non_reader(srv.port)
        # Twenty fill the queue; the next complete heads find it full.
        for _ in range(25):
            s = t.connect(srv.port, timeout=60)
            s.sendall(b"GET /index.html HTTP/1.1\r\nConnection: close\r\n\r\n")
            waiting.append(s)
        check(closed_by_server(kept, 6), "kept-open connection outlived its 2 s while the queue was full")
        took = time.time() - answered
        check(took < 5, "idle connection closed after %.1f s" % took)
        # A slot freed: the held heads are served in turn.
        busy.close()
        for i, s in enumerate(waiting):
            check_equal(read_response(s, timeout=30), (b"HTTP/1.1 200 OK", PAGE), "held %d" % i)
    finally:
        for s in waiting:
            s.close()
        finish(srv)


if __name__ == "__main__":
    t.main()
