"""Persistent connections: real clients reusing one connection (curl with
several URLs, Python's http.client), pipelining and HTTP/1.0 keep-alive on
raw sockets, the close after a body error, the idle time-out, the request
bound, the bytes of keep_alive no, slow bodies, and a normal client served
while many stalled connections are held."""

import http.client
import os
import resource
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import crvn_testlib as t  # noqa: E402
from crvn_testlib import case, check, check_equal  # noqa: E402

PAGE = b"<html>persistent</html>\n"
BIG = bytes(range(256)) * 1024  # 256 KiB: more than one socket buffer
MID = bytes(range(250)) * 40  # 10,000 bytes: a head write, then the file's
FILES = {"index.html": PAGE, "big.bin": BIG, "mid.bin": MID, "dir/a.txt": "a\n"}
if not t.IS_WINE:
    FILES["len.cgi"] = "#!/bin/sh\nprintf 'Content-Type: text/plain\\r\\nContent-Length: 3\\r\\n\\r\\ncgi'\n"
    FILES["nolen.cgi"] = "#!/bin/sh\nprintf 'Content-Type: text/plain\\r\\n\\r\\nstream'\n"
    FILES["echo.cgi"] = ("#!/bin/sh\nbody=$(head -c \"$CONTENT_LENGTH\")\n"
                         "printf 'Content-Type: text/plain\\r\\nContent-Length: %d\\r\\n\\r\\n%s'"
                         " ${#body} \"$body\"\n")

SERVER = None


def server():
    """One server with keep_alive on for the cases that share it."""
    global SERVER
    if SERVER is None:
        SERVER = start([("keep_alive_timeout", "3")])
    return SERVER


def start(options):
    return t.start_kept_open_server(options, FILES)


class Conn:
    """A raw client socket that keeps bytes read past one response."""

    def __init__(self, port):
        self.sock = t.connect(port)
        self.extra = b""

    def send(self, data):
        self.sock.sendall(data)

    def response(self, head_only=False):
        data = self.extra
        while b"\r\n\r\n" not in data:
            chunk = self.sock.recv(65536)
            if not chunk:
                check(not data, "closed inside a head: %r" % data)
                return None
            data += chunk
        head, _, rest = data.partition(b"\r\n\r\n")
        status, headers, _ = t.split_response(head + b"\r\n\r\n")
        length = 0 if head_only else int(headers.get("content-length", "0"))
        while len(rest) < length:
            chunk = self.sock.recv(65536)
            check(chunk, "closed inside a body")
            rest += chunk
        self.extra = rest[length:]
        return status, headers, rest[:length]

    def closed_by_server(self, timeout=10):
        self.sock.settimeout(timeout)
        try:
            return self.extra == b"" and self.sock.recv(1) == b""
        except ConnectionResetError:
            return True
        except socket.timeout:
            return False

    def close(self):
        self.sock.close()


@case
def curl_reuses_one_connection():
    srv = server()
    urls = ["/index.html", "/big.bin", "/missing", "/dir", "/index.html"]
    if not t.IS_WINE:
        urls.append("/len.cgi")
    cmd = ["curl", "-s", "--max-time", "20",
           "-w", "%{num_connects} %{http_code} %{size_download}\\n"]
    for u in urls:
        cmd += ["-o", os.devnull, "http://127.0.0.1:%d%s" % (srv.port, u)]
    r = subprocess.run(cmd, stdout=subprocess.PIPE, check=False)
    lines = r.stdout.decode().split()
    expected = ["1", "200", str(len(PAGE)), "0", "200", str(len(BIG)), "0", "404", None,
                "0", "301", "0", "0", "200", str(len(PAGE))]
    if not t.IS_WINE:
        expected += ["0", "200", "3"]
    check_equal(len(lines), len(expected), "curl lines %r" % lines)
    for got, want in zip(lines, expected):
        check(want is None or got == want, "curl reports %r, expected %r" % (lines, expected))


@case
def http_client_keeps_its_socket():
    srv = server()
    c = http.client.HTTPConnection("127.0.0.1", srv.port, timeout=10)
    try:
        c.request("GET", "/index.html")
        r = c.getresponse()
        check_equal((r.status, r.read(), r.getheader("Connection")), (200, PAGE, "keep-alive"))
        first = c.sock
        c.request("HEAD", "/big.bin")
        r = c.getresponse()
        check_equal((r.status, r.getheader("Content-Length"), r.read()),
                    (200, str(len(BIG)), b""), "HEAD")
        c.request("GET", "/missing")
        r = c.getresponse()
        check_equal(r.status, 404)
        r.read()
        if not t.IS_WINE:
            c.request("POST", "/echo.cgi", body=b"x=1&y=2")
            r = c.getresponse()
            check_equal((r.status, r.read()), (200, b"x=1&y=2"), "CGI echo")
        c.request("GET", "/big.bin")
        r = c.getresponse()
        check_equal(r.read(), BIG, "large body")
        check(c.sock is first, "http.client opened a second connection")
    finally:
        c.close()


@case
def pipelined_requests_answered_in_order():
    srv = server()
    c = Conn(srv.port)
    try:
        c.send(b"GET /index.html HTTP/1.1\r\nHost: x\r\n\r\n"
               b"GET /dir/a.txt HTTP/1.1\r\nHost: x\r\n\r\n"
               b"HEAD /big.bin HTTP/1.1\r\n\r\n"
               b"GET /missing HTTP/1.1\r\n\r\n"
               b"GET /dir/a.txt HTTP/1.1\r\nConnection: close\r\n\r\n")
        got = [c.response(), c.response(), c.response(head_only=True), c.response(),
               c.response()]
        check_equal([g[0] for g in got], ["HTTP/1.1 200 OK"] * 3 + ["HTTP/1.1 404 Not Found",
                                                                   "HTTP/1.1 200 OK"])
        check_equal([g[2] for g in got][:3], [PAGE, b"a\n", b""])
        check_equal([g[1]["connection"] for g in got], ["keep-alive"] * 4 + ["close"])
        check(c.closed_by_server(), "open after Connection: close")
    finally:
        c.close()


@case
def answers_on_a_kept_connection_are_not_held_back():
    # A head written before its file, or an answer behind another one, must
    # not wait for the client's delayed acknowledgement (about 40 ms each on
    # Linux): 40 such exchanges take over 1.5 s with the wait, milliseconds
    # without it.
    srv = server()
    c = Conn(srv.port)
    try:
        began = time.monotonic()
        for _ in range(40):
            c.send(b"GET /mid.bin HTTP/1.1\r\nHost: x\r\n\r\n")
            check_equal(c.response()[2], MID)
        c.send(b"GET /index.html HTTP/1.1\r\n\r\n" * 25)
        for _ in range(25):
            check_equal(c.response()[2], PAGE)
        elapsed = time.monotonic() - began
        check(elapsed < 0.8, "65 kept-open answers took %.2f s" % elapsed)
    finally:
        c.close()


@case
def http_1_0_keep_alive_on_request():
    srv = server()
    c = Conn(srv.port)
    try:
        for _ in range(3):
            c.send(b"GET /index.html HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n")
            status, headers, body = c.response()
            check_equal((status, headers["connection"], body),
                        ("HTTP/1.1 200 OK", "keep-alive", PAGE))
        # Without the token HTTP/1.0 closes.
        c.send(b"GET /index.html HTTP/1.0\r\n\r\n")
        check_equal(c.response()[1]["connection"], "close")
        check(c.closed_by_server(), "HTTP/1.0 without keep-alive stayed open")
    finally:
        c.close()


@case
def unknown_lengths_and_body_errors_close():
    srv = server()
    cases = [
        # A listing's length is not known beforehand.
        (b"GET /dir/ HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK"),
        # A body framed by anything but a length, one with no length, and
        # one that ends early.
        (b"PUT /x HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
         "HTTP/1.1 411 Length Required"),
    ]
    if not t.IS_WINE:
        cases += [(b"GET /nolen.cgi HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK"),
                  (b"POST /echo.cgi HTTP/1.1\r\n\r\n", "HTTP/1.1 411 Length Required"),
                  (b"POST /echo.cgi HTTP/1.1\r\nContent-Length: 100\r\n\r\n0123456789",
                   "HTTP/1.1 577 Internal Server Error")]
    for request, status in cases:
        with t.connect(srv.port) as s:
            s.sendall(request)
            s.shutdown(socket.SHUT_WR)  # the rest of a short body never comes
            raw = t.read_all(s)
        check(raw.startswith(status.encode() + b"\r\n"), "%r: %r" % (request, raw[:200]))
        check(b"\r\nConnection: keep-alive\r\n" not in raw, "%r said keep-alive" % request)


@case
def unread_body_is_skipped_before_the_next_request():
    srv = server()
    c = Conn(srv.port)
    try:
        # A static file ignores the body: it is discarded, arriving in parts.
        c.send(b"POST /index.html HTTP/1.1\r\nContent-Length: 10\r\n\r\n01234")
        time.sleep(0.3)
        c.send(b"56789GET /dir/a.txt HTTP/1.1\r\n\r\n")
        check_equal(c.response()[2], PAGE)
        check_equal(c.response()[2], b"a\n")
    finally:
        c.close()


@case
def idle_connection_closes_after_timeout():
    srv = server()  # keep_alive_timeout 3
    c = Conn(srv.port)
    try:
        c.send(b"GET /index.html HTTP/1.1\r\n\r\n")
        check_equal(c.response()[2], PAGE)
        answered = time.time()
        check(c.closed_by_server(timeout=15), "idle connection stayed open")
        idle = time.time() - answered
        check(2.0 <= idle <= 8.0, "closed after %.1f s idle" % idle)
    finally:
        c.close()


@case
def request_bound_closes_the_connection():
    srv = server()
    c = Conn(srv.port)
    try:
        tokens = []
        for _ in range(1000):
            c.send(b"GET /dir/a.txt HTTP/1.1\r\n\r\n")
            tokens.append(c.response()[1]["connection"])
        check_equal(tokens.count("keep-alive"), 999)
        check_equal(tokens[999], "close")
        check(c.closed_by_server(), "open after the last request")
    finally:
        c.close()


@case
def keep_alive_no_keeps_every_byte():
    srv = t.start_server(files=FILES)
    try:
        raw = t.raw_request(srv.port, b"GET /dir/a.txt HTTP/1.1\r\n\r\n"
                                      b"GET /index.html HTTP/1.1\r\n\r\n")
        status, headers, body = t.split_response(raw)
        check_equal((status, headers["connection"], headers["content-length"], body),
                    ("HTTP/1.1 200 OK", "close", "2", b"a\n"), "one answer, then the close")
        check_equal(t.without_date(t.raw_request(srv.port, b"GET /dir HTTP/1.1\r\n\r\n")),
                    b"HTTP/1.1 301 Moved Permanently\r\nLocation: /dir/\r\n\r\n")
        raw = t.raw_request(srv.port, b"GET /missing HTTP/1.0\r\nConnection: keep-alive\r\n\r\n")
        body = b"Error 404: Not Found\nFile not found"
        check_equal(t.without_date(raw), b"HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\n"
                         b"Content-Length: %d\r\nConnection: close\r\n\r\n%s" % (len(body), body))
    finally:
        t.stop_server(srv)
        t.remove_server_dir(srv)


@case
def keep_alive_answers_without_bodies_give_a_length():
    srv = server()
    c = Conn(srv.port)
    try:
        c.send(b"GET /dir HTTP/1.1\r\n\r\n")
        status, headers, body = c.response()
        check_equal((status, headers.get("content-length"), headers.get("connection"),
                     headers.get("location")),
                    ("HTTP/1.1 301 Moved Permanently", "0", "keep-alive", "/dir/"))
        c.send(b"GET /index.html HTTP/1.1\r\n\r\n")
        status, headers, body = c.response()
        check_equal(body, PAGE, "after the redirect")
        # A 304 has no body by definition: no length either, and the next
        # answer follows on the same connection.
        c.send(b"GET /index.html HTTP/1.1\r\nIf-None-Match: %s\r\n\r\n"
               % headers["etag"].encode())
        status, nm_headers, _ = c.response()
        check_equal((status, nm_headers.get("content-length"), nm_headers.get("content-type"),
                     nm_headers.get("connection"), nm_headers.get("etag")),
                    ("HTTP/1.1 304 Not Modified", None, None, "keep-alive", headers["etag"]))
        c.send(b"GET /index.html HTTP/1.1\r\n\r\n")
        check_equal(c.response()[2], PAGE, "after the 304")
    finally:
        c.close()


def raise_fd_limit(wanted):
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < wanted:
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(wanted, hard), hard))


def stalled_flood(trickling, silent, options=()):
    """Holds trickling connections (a head sent a byte at a time) and silent
    ones (nothing sent), then fetches a page once every 0.2 s; every fetch
    must succeed while they are all held."""
    raise_fd_limit(trickling + silent + 512)
    srv = start([("max_threads", "4")] + list(options))
    stalled = []
    try:
        for i in range(trickling + silent):
            s = socket.create_connection(("127.0.0.1", srv.port), timeout=10)
            if i < trickling:
                s.sendall(b"G")
            stalled.append(s)
        for round_ in range(10):
            for s in stalled[:trickling]:
                s.sendall(b"E" if round_ == 0 else b"X")
            with t.connect(srv.port, timeout=10) as s:
                s.sendall(b"GET /index.html HTTP/1.1\r\nConnection: close\r\n\r\n")
                raw = t.read_all(s, timeout=10)
            check(raw.startswith(b"HTTP/1.1 200 OK\r\n") and raw.endswith(PAGE),
                  "round %d: %r" % (round_, raw[:100]))
            time.sleep(0.2)
    finally:
        for s in stalled:
            s.close()
        t.stop_server(srv)
        t.remove_server_dir(srv)


@case
def normal_client_served_among_stalled_connections():
    if t.IS_WINE:
        stalled_flood(100, 100)
    else:
        stalled_flood(500, 500)


@case
def slow_body_ends_the_request():
    if t.IS_WINE:
        return
    srv = server()
    with t.connect(srv.port, timeout=90) as s:
        s.sendall(b"POST /echo.cgi HTTP/1.1\r\nContent-Length: 100000\r\n\r\n")
        started = time.time()
        s.settimeout(1)
        raw = b""
        # About 100 bytes a second: well under the minimum rate.
        while time.time() - started < 80 and not raw:
            try:
                s.sendall(b"x" * 100)
                raw = s.recv(65536)
            except socket.timeout:
                pass
            except OSError:
                break
        took = time.time() - started
    check(raw.startswith(b"HTTP/1.1 577 "), "slow body got %r" % raw[:100])
    check(25 <= took <= 70, "ended after %.1f s" % took)


def finish():
    if SERVER is not None:
        # An open connection between requests does not hold the stop.
        c = Conn(SERVER.port)
        c.send(b"GET /index.html HTTP/1.1\r\n\r\n")
        check_equal(c.response()[2], PAGE)
        started = time.time()
        t.stop_server(SERVER)
        took = time.time() - started
        check(c.closed_by_server(timeout=5), "still open after the stop")
        c.close()
        check(took < (20 if t.IS_WINE else 5), "stop took %.1f s" % took)
        lines = t.read_error_log(SERVER)
        t.remove_server_dir(SERVER)
        bad = t.unexpected_error_lines(lines, [r"Error (404|411|577): ", r"^\w+ /\S+: Error "])
        check(not bad, "unexpected error lines: %r" % bad)


@case
def server_stops_cleanly_with_no_unexpected_errors():
    finish()


if __name__ == "__main__":
    try:
        t.main()
    finally:
        t.kill_server(SERVER)
        if SERVER is not None:
            t.remove_server_dir(SERVER)
