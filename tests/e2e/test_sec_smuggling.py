"""Requests hidden in requests: heads two parsers could frame differently get
one answer or a refusal, never a second answer for bytes a front end took as
a body; CGI answers end where their own length says. Raw sockets against the
server (keep_alive yes), the same battery beside python3-h11, and through
nginx as a reverse proxy keeping its upstream connections open.

    python3 test_sec_smuggling.py --compare-nginx
prints the server's answers to the battery beside those of nginx serving the
same files as an origin server."""

import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time
from urllib.parse import urlsplit

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import crvn_testlib as t  # noqa: E402
from crvn_testlib import case, check, check_equal  # noqa: E402

INDEX = b"<html>index</html>\n"
SECRET = b"the secret\n"
FILES = {"index.html": INDEX, "secret.txt": SECRET, "a": "/a", "b": "/b", "c": "/c"}
if not t.IS_WINE:
    cgi = "#!/bin/sh\nprintf 'Content-Type: text/plain\\r\\nContent-Length: %s\\r\\n\\r\\n%s'\n"
    # A whole forged answer behind the declared body.
    FILES["forge.cgi"] = cgi % ("5", "helloHTTP/1.1 200 OK\\r\\nContent-Length: 6\\r\\n\\r\\nforged")
    # Characters counted, not bytes: one byte more than declared.
    FILES["utf8.cgi"] = cgi % ("5", "h\\303\\251llo")
    FILES["short.cgi"] = cgi % ("10", "hello")
    FILES["echo.cgi"] = ("#!/bin/sh\nbody=$(head -c \"$CONTENT_LENGTH\")\n"
                         "printf 'Content-Type: text/plain\\r\\nContent-Length: %d\\r\\n\\r\\n%s'"
                         " ${#body} \"$body\"\n")

SMUGGLED = b"GET /secret.txt HTTP/1.1\r\nHost: x\r\n\r\n"
NEXT = b"GET /index.html HTTP/1.1\r\nHost: x\r\n\r\n"


def front(lines=b"", length=b"Content-Length: %d\r\n" % len(SMUGGLED)):
    """GET /index.html whose body, by its Content-Length, is a whole request."""
    return b"GET /index.html HTTP/1.1\r\nHost: x\r\n" + lines + length + b"\r\n" + SMUGGLED


OTHERS = b"".join(b"X-Other-%d: v\r\n" % i for i in range(63))

# (what, segments sent with a pause between them, statuses expected). Where
# the framing is ambiguous the answer is a refusal; where it is plain, the
# body is a body.
BATTERY = [
    ("Content-Length after 64 other lines", [front(OTHERS)], [431]),
    ("folded line before Content-Length", [front(b"A: a\r\n b\r\n")], [400]),
    ("empty field name", [front(b": x\r\n")], [400]),
    ("NUL in an earlier value", [front(b"A: a\x00b\r\n")], [400]),
    ("line without a colon", [front(b"Foo\r\n")], [400]),
    ("blank before the colon", [front(length=b"Content-Length : %d\r\n" % len(SMUGGLED))], [400]),
    ("no colon after the name", [front(length=b"Content-Length %d\r\n" % len(SMUGGLED))], [400]),
    ("bare CR as a line end", [front(b"A: a\r")], [400]),
    ("Transfer-Encoding TAB colon beside a length", [front(b"Transfer-Encoding\t: chunked\r\n")],
     [400]),
    ("Transfer-Encoding identity beside a length", [front(b"Transfer-Encoding: identity\r\n")],
     [400]),
    ("body framed by a plain length", [front()], [200]),
    ("control byte, one segment", [b"GET /index.html HTTP/1.1\r\nA: \x01\r\nHost: x\r\n\r\n"],
     [400]),
    ("control byte, cut by TCP", [b"GET /index.html HTTP/1.1\r\nA: \x01", b"\r\nHost: x\r\n\r\n"],
     [400]),
    ("TAB in a value, cut by TCP", [b"GET /index.html HTTP/1.1\r\nA: a\tb", b"\r\nHost: x\r\n\r\n"],
     [200]),
    ("9 KB cookie", [b"GET /index.html HTTP/1.1\r\nCookie: " + b"c" * 9000 + b"\r\n\r\n"], [431]),
    ("stray CRLF before a pipelined request", [NEXT + b"\r\n" + NEXT], [200, 200]),
    ("two Host lines", [b"GET /index.html HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n"], [400]),
    ("error answered before the body was read",
     [b"POST /missing HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello" + NEXT], [404]),
    ("absolute-form target", [b"GET http://x/index.html HTTP/1.1\r\nHost: x\r\n\r\n"], [200]),
]
if not t.IS_WINE:
    BATTERY += [
        # HTTP/1.0 clients know no interim answer.
        ("HTTP/1.0 with Expect: 100-continue",
         [b"POST /echo.cgi HTTP/1.0\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\nhello"],
         [200]),
        ("CGI writing a forged answer after its length", [b"GET /forge.cgi HTTP/1.1\r\nHost: x\r\n\r\n" + NEXT],
         [200]),
        ("CGI writing one byte more than its length", [b"GET /utf8.cgi HTTP/1.1\r\nHost: x\r\n\r\n" + NEXT],
         [200]),
        ("CGI writing fewer bytes than its length", [b"GET /short.cgi HTTP/1.1\r\nHost: x\r\n\r\n" + NEXT],
         [200]),
    ]


def answers(raw):
    """(status, body) of each answer in a byte stream, bodies framed by their
    Content-Length (1xx answers have none; without a length the rest)."""
    out = []
    while raw:
        head, sep, rest = raw.partition(b"\r\n\r\n")
        m = re.match(rb"HTTP/1\.[01] (\d{3})", head)
        if not sep or m is None:
            out.append((None, raw))
            break
        status = int(m.group(1))
        length = re.search(rb"\r\ncontent-length:[ \t]*(\d+)", head, re.I)
        if 100 <= status < 200:
            body, raw = b"", rest
        elif length is not None:
            n = int(length.group(1))
            body, raw = rest[:n], rest[n:]
        else:
            body, raw = rest, b""
        out.append((status, body))
    return out


def exchange(port, segments, timeout=10):
    """Sends the segments (a pause between them, so that they arrive as
    separate reads), closes the sending side and returns every byte back."""
    with t.connect(port, timeout) as s:
        for i, segment in enumerate(segments):
            if i > 0:
                time.sleep(0.3)
            s.sendall(segment)
        try:
            s.shutdown(socket.SHUT_WR)
        except OSError:
            pass  # the server may have answered and closed already
        return t.read_all(s, timeout)


def start_crvn():
    return t.start_kept_open_server(files=FILES)


def stop_crvn(srv):
    try:
        t.stop_server(srv)
    finally:
        t.kill_server(srv)
        t.remove_server_dir(srv)


@case
def every_ambiguous_head_gets_one_answer_or_a_refusal():
    srv = start_crvn()
    try:
        wrong = []
        for what, segments, expected in BATTERY:
            raw = exchange(srv.port, segments)
            got = answers(raw)
            if [status for status, _ in got] != expected:
                wrong.append((what, [status for status, _ in got], expected))
                continue
            check(SECRET not in raw and b"forged" not in raw, "%s: %r" % (what, raw[-200:]))
            if what.startswith("CGI"):
                # The declared length at most, and nothing glued behind it.
                check_equal(raw[-len(got[0][1]):], got[0][1], what)
                check_equal(len(got[0][1]), 5, what)
        check_equal(wrong, [], "(case, answers, expected)")
        with open(srv.access_log) as f:
            check("/secret.txt" not in f.read(), "the hidden request was served")
        t.stop_server(srv)
        t.check_no_unexpected_errors(srv, [r"Error (400|404|431): "])
    finally:
        stop_crvn(srv)


# ------------------------------------------------------------ python3-h11

def import_h11():
    """Debian's python3-h11 is installed for the system's python3; a python3
    of another installation finds it there too (it is pure Python)."""
    try:
        import h11
    except ImportError:
        sys.path.append("/usr/lib/python3/dist-packages")
        import h11
    return h11


def h11_targets(data):
    """The paths of the requests h11 reads from data, in order, until it
    refuses something or the bytes end."""
    h11 = import_h11()
    conn = h11.Connection(h11.SERVER)
    conn.receive_data(data)
    conn.receive_data(b"")
    paths = []
    try:
        while True:
            event = conn.next_event()
            if isinstance(event, h11.Request):
                paths.append(urlsplit(event.target.decode()).path)
            elif isinstance(event, h11.EndOfMessage):
                conn.send(h11.Response(status_code=200, headers=[("Content-Length", "0")]))
                conn.send(h11.EndOfMessage())
                if conn.our_state is h11.MUST_CLOSE:
                    break
                conn.start_next_cycle()
            elif event is h11.NEED_DATA or isinstance(event, h11.ConnectionClosed):
                break
    except h11.RemoteProtocolError:
        pass
    return paths


C = b"GET /c HTTP/1.1\r\nHost: x\r\n\r\n"
B = b"GET /b HTTP/1.1\r\nHost: x\r\n\r\n"


def head_a(lines=b""):
    return b"GET /a HTTP/1.1\r\nHost: x\r\n" + lines + b"\r\n"


CL = b"Content-Length: %d\r\n" % len(C)
# Each is followed by a request for /b; True where this server refuses what
# h11 reads (never the other way round). Left out, where h11 and RFC 9112
# part ways: empty lines before a request line (the RFC asks a server to skip
# them, h11 refuses), runs of blanks in a request line (the RFC allows them),
# and HTTP/1.0 keep-alive (h11 does not keep such connections).
DIFFERENTIAL = [
    (head_a(), False),
    (head_a(CL) + C, False),
    (head_a(b"Content-Length: %d, %d\r\n" % (len(C), len(C))) + C, False),
    (head_a(CL + CL) + C, False),
    (head_a(CL + b"Content-Length: 0\r\n") + C, False),
    (head_a(b"Content-Length: +%d\r\n" % len(C)) + C, False),
    (head_a(b"Content-Length : %d\r\n" % len(C)) + C, False),
    (head_a(b"Content-Length: 0\r\n"), False),
    (head_a(b"Transfer-Encoding: identity\r\n"), False),
    (head_a(b"Transfer-Encoding : chunked\r\n" + CL) + C, False),
    (b"GET /a HTTP/1.1\nHost: x\n" + CL + b"\n" + C, False),
    (head_a(b"A: a\r" + CL) + C, False),
    (head_a(b"A: a\x00b\r\n" + CL) + C, False),
    (head_a(b": x\r\n" + CL) + C, False),
    (head_a(b"Foo\r\n" + CL) + C, False),
    (head_a(b"Host: y\r\n"), False),
    (b"GET http://x/a HTTP/1.1\r\nHost: x\r\n" + CL + b"\r\n" + C, False),
    # h11 unfolds obs-fold, reads chunked bodies, takes any number of lines
    # and control bytes in values.
    (head_a(b"A: a\r\n b\r\n" + CL) + C, True),
    (head_a(b"Transfer-Encoding: chunked\r\n" + CL) + b"0\r\n\r\n", True),
    (head_a(b"Transfer-Encoding: chunked\r\n") + b"0\r\n\r\n", True),
    (head_a(b"".join(b"X-%d: v\r\n" % i for i in range(70)) + CL) + C, True),
    (head_a(b"A: \x01\r\n"), True),
]


def served_paths(raw):
    """The files answered 200 before the first refusal (each holds its path),
    and whether a refusal (4xx or 5xx) followed them."""
    paths = []
    for status, body in answers(raw):
        if status != 200:
            return paths, status is not None and status >= 400
        paths.append(body.decode("latin-1"))
    return paths, False


@case
def server_and_h11_agree_where_requests_end():
    if t.IS_WINE:
        return  # the same parser; the reference runs against the native build
    srv = start_crvn()
    try:
        for data, stricter in DIFFERENTIAL:
            data += B
            ours, refused = served_paths(exchange(srv.port, [data]))
            reference = h11_targets(data)
            # Refusing out loud where h11 reads on is strictness, not a
            # disagreement: the requests served are still the ones h11 reads.
            agree = ours == reference or (stricter and refused and len(ours) < len(reference) and
                                          ours == reference[:len(ours)])
            check(agree, "%r: server %r, h11 %r" % (data[:90], ours, reference))
    finally:
        stop_crvn(srv)


# ------------------------------------------------------------ nginx

def nginx_binary():
    for path in (shutil.which("nginx"), "/usr/sbin/nginx"):
        if path and os.access(path, os.X_OK):
            return path
    raise AssertionError("nginx is not installed (scripts/install-deps.sh installs it)")


def start_nginx(server_block):
    """nginx in a folder of its own, with one server block; (process, port,
    folder)."""
    folder = tempfile.mkdtemp(prefix="crvn-nginx-")
    port = t.free_port()
    user = "user root;" if os.geteuid() == 0 else ""
    temps = "".join("%s_temp_path %s/%s;\n" % (k, folder, k)
                    for k in ("client_body", "proxy", "fastcgi", "uwsgi", "scgi"))
    with open(os.path.join(folder, "nginx.conf"), "w") as f:
        f.write("worker_processes 1;\ndaemon off;\npid %s/nginx.pid;\nerror_log %s/error.log;\n%s\n"
                "events { worker_connections 64; }\nhttp {\naccess_log off;\n%s"
                "server {\nlisten 127.0.0.1:%d;\n%s\n}\n}\n"
                % (folder, folder, user, temps, port, server_block))
    proc = subprocess.Popen([nginx_binary(), "-p", folder + "/", "-e", folder + "/error.log",
                             "-c", folder + "/nginx.conf"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if not t.wait_for_port(port, proc):
        stop_nginx(proc, folder)
        raise AssertionError("nginx did not listen")
    return proc, port, folder


def stop_nginx(proc, folder):
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
    shutil.rmtree(folder, ignore_errors=True)


@case
def nothing_unrequested_through_nginx_keeping_upstream_connections():
    if t.IS_WINE:
        return  # the same parser; the proxy runs against the native build
    srv = start_crvn()
    proc, port, folder = start_nginx(
        "location / { proxy_pass http://crvn; proxy_http_version 1.1;\n"
        "proxy_set_header Connection \"\"; }\n}\n"
        "upstream crvn { server 127.0.0.1:%d; keepalive 8;" % srv.port)
    try:
        # The battery's heads, and a POST with 70 header lines whose body
        # is a request, each followed by plain requests on new connections
        # that may be sent over the same upstream connection.
        many = b"".join(b"X-Other-%d: v\r\n" % i for i in range(70))
        attacks = [segments for _, segments, _ in BATTERY] + [
            [b"POST /index.html HTTP/1.1\r\nHost: x\r\n" + many +
             b"Content-Length: %d\r\n\r\n" % len(SMUGGLED) + SMUGGLED]]
        unrequested = 0
        for segments in attacks:
            raw = exchange(port, segments)
            unrequested += raw.count(SECRET) + raw.count(b"forged")
            for _ in range(3):
                got = answers(exchange(port, [NEXT]))
                unrequested += sum(1 for answer in got if answer != (200, INDEX))
        with open(srv.access_log) as f:
            unrequested += f.read().count("/secret.txt")
        check_equal(unrequested, 0, "answers nobody asked for")
    finally:
        stop_nginx(proc, folder)
        stop_crvn(srv)


def compare_with_nginx():
    """The battery's answers from this server and from nginx as an origin."""
    srv = start_crvn()
    proc, port, folder = start_nginx("root %s;" % srv.docroot)
    try:
        for what, segments, _ in BATTERY:
            ours = [s for s, _ in answers(exchange(srv.port, segments))]
            theirs = [s for s, _ in answers(exchange(port, segments))]
            print("%-48s crvnwebserver %-12s nginx %s" % (what, ours, theirs))
    finally:
        stop_nginx(proc, folder)
        stop_crvn(srv)


if __name__ == "__main__":
    if sys.argv[1:] == ["--compare-nginx"]:
        compare_with_nginx()
        t.release_scratch_root()
    else:
        t.main()
