"""Options changed through the administration page while clients fetch files,
listings, CGI and SSI pages (and TLS where the platform has it): the server
keeps answering, ends cleanly and, in the sanitizer builds, reports nothing.
Load is bounded in count and time."""

import os
import re
import ssl
import stat
import sys
import threading
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import crvn_testlib as t  # noqa: E402
from sec_lib import digest_header, password_line  # noqa: E402
from test_tls import make_pems  # noqa: E402

# A sanitizer build slows the server several times over: the churn is bounded
# by time first, then by count.
CHURN_SECONDS = 6 if t.IS_WINE else 12
MAX_ADMIN_POSTS = 600
MAX_REQUESTS_PER_CLIENT = 1500
WITH_CGI = not t.IS_WINE  # the Windows programs' CGI has tests of its own
WITH_TLS = not t.IS_WINE

# What a sanitizer writes when it finds something (ASan, LSan, UBSan, TSan).
SANITIZER_REPORT = re.compile(r"ERROR: (Address|Leak|Thread|Memory)Sanitizer|"
                              r"WARNING: ThreadSanitizer|runtime error:|SUMMARY: \w+Sanitizer")

FILE_BODY = "".join("line %04d of the churn file\n" % i for i in range(120))
SH = "#!/bin/sh\n"
FILES = {
    "file.txt": FILE_BODY,
    "list/a.txt": "a",
    "list/b.txt": "b",
    "index/index.html": "<p>index</p>",
    "index/other.htm": "<p>other</p>",
    "inc/part.html": "<b>part</b>",
    "page.shtml": "<p>head</p><!--#include virtual=\"/inc/part.html\" --><p>tail</p>",
    "prot/p.txt": "protected",
    "cgi-bin/hello.cgi": SH + "printf 'Content-Type: text/plain\\r\\n\\r\\nhello %s' \"$A\"\n",
}
ALIAS_FILES = {"x.txt": "aliased"}
REALMS = ["one", "realm-" + "r" * 100]
USER, PASSWORD = "admin", "secret"

PATHS = ["/file.txt", "/list/", "/index/", "/page.shtml", "/prot/p.txt", "/al/x.txt",
         "/missing.txt", "/list"]
if WITH_CGI:
    PATHS.append("/cgi-bin/hello.cgi?q=1")
# Statuses a changing configuration may legitimately give.
ALLOWED = {"200", "301", "304", "401", "403", "404", "500", "501"}


def option_values(srv, d):
    """Two or more values for every option the page can set; None clears it.
    Every value keeps the server reachable on its ports from loopback."""
    pw = t.host_path(os.path.join(d, "passwords"))
    alias_dir = t.host_path(os.path.join(d, "alias"))
    values = {
        "root": [t.host_path(srv.docroot), t.host_path(os.path.join(d, "root2"))],
        "index_files": ["index.html,index.htm", "nothing.html", "other.htm,index.html", None],
        "dir_list": ["yes", "no", None],
        "protect": ["/prot=" + pw, "", None],
        "cgi_ext": [".cgi,.pl", ".nope", None],
        "cgi_interp": [None, "" if t.IS_WINE else "/bin/sh"],
        "cgi_env": ["A=1,B=2", "A=" + "x" * 300, None],
        "ssi_ext": [".shtml,.shtm", ".nope", None],
        # Never cleared: the form itself must pass the global password file.
        "auth_realm": ["one", REALMS[1]],
        "auth_gpass": [None, pw],
        "auth_PUT": [pw, None],
        "access_log": [t.host_path(os.path.join(d, "access2.log")), t.host_path(srv.access_log),
                       None],
        "error_log": [t.host_path(os.path.join(d, "error2.log")), t.host_path(srv.error_log)],
        "activity_log": [t.host_path(os.path.join(d, "activity.log")), None],
        "aliases": ["/al=" + alias_dir, "", None],
        "acl": ["+0.0.0.0/0", "-0.0.0.0/0,+127.0.0.0/8"],
        "max_threads": ["3", "40"],
        "idle_time": ["1", "3"],
        "mime_types": [".txt=text/x-one,.html=text/x-two", "", None],
        "admin_uri": ["/admin"],  # each setting adds a table entry: a few only
        # Two sets in turn: on Linux a port cannot be bound again while a
        # connection accepted on it (the one posting the form) is open.
        "ports": [srv.port_sets[1][0], srv.port_sets[0][0]],
    }
    if WITH_TLS:
        values["ssl_cert"] = [t.host_path(os.path.join(d, "server.pem"))]
    return values


def churn_server():
    srv = t.prepare_server(files=FILES, default_options=False)
    d = srv.dir
    t.write_files(os.path.join(d, "root2"), FILES)
    t.write_files(os.path.join(d, "alias"), ALIAS_FILES)
    t.write_files(d, {"passwords": "".join(password_line(USER, realm, PASSWORD)
                                           for realm in REALMS)})
    for root in (srv.docroot, os.path.join(d, "root2")):
        path = os.path.join(root, "cgi-bin", "hello.cgi")
        os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)
    # (ports value, plain port, TLS port) of the two sets the churn swaps.
    srv.port_sets = []
    for plain in (srv.port, t.free_port()):
        tls = t.free_port() if WITH_TLS else None
        value = "127.0.0.1:%d" % plain + (",127.0.0.1:%ds" % tls if WITH_TLS else "")
        srv.port_sets.append((value, plain, tls))
    srv.current = srv.port_sets[0]
    lines = [("error_log", t.host_path(srv.error_log)),
             ("access_log", t.host_path(srv.access_log)),
             ("root", t.host_path(srv.docroot)), ("idle_time", "1"), ("admin_uri", "/admin"),
             ("admin_open", "yes"),
             ("auth_realm", REALMS[0])]
    srv.realm = REALMS[0]
    if WITH_TLS:
        make_pems(d)
        lines.append(("ssl_cert", t.host_path(os.path.join(d, "server.pem"))))
    lines.append(("ports", srv.current[0]))
    t.write_config(os.path.join(d, "crvnwebserver.conf"), lines)
    t.launch(srv)
    if not t.wait_for_port(srv.port, srv.proc):
        t.kill_server(srv)
        raise AssertionError("server did not listen; stderr: %s" % srv.stderr())
    return srv


def status_of(raw):
    m = re.match(rb"HTTP/1\.1 (\d{3}) ", raw)
    return m.group(1).decode() if m else None


def exchange(port, data, timeout=30, wrap=None):
    """The raw answer, or None when the connection could not be made or was
    reset unanswered (setting "ports" closes the listeners, and with them the
    connections still waiting in their backlog)."""
    try:
        s = t.connect(port, timeout)
    except OSError:
        return None
    try:
        if wrap is not None:
            s = wrap(s)
        s.sendall(data)
        return t.read_all(s, timeout) or None
    except (ssl.SSLError, ConnectionResetError, BrokenPipeError):
        return None
    finally:
        s.close()


class Tally:
    def __init__(self):
        self.lock = threading.Lock()
        self.statuses = {}
        self.failures = []

    def add(self, what, raw):
        status = (status_of(raw) or "garbled") if raw is not None else "no-connection"
        with self.lock:
            self.statuses[status] = self.statuses.get(status, 0) + 1
            if status != "no-connection" and status not in ALLOWED:
                self.failures.append("%s -> %r" % (what, (raw or b"")[:200]))


def fetcher(srv, tally, stop, index):
    paths = PATHS[index % len(PATHS):] + PATHS[:index % len(PATHS)]
    for n in range(MAX_REQUESTS_PER_CLIENT):
        if stop.is_set():
            return
        path = paths[n % len(paths)]
        method = "PUT" if n % 17 == 16 else "GET"
        body = b"data" if method == "PUT" else b""
        head = "%s %s HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: %d\r\n\r\n" % (
            method, path, len(body))
        tally.add(path, exchange(srv.current[1], head.encode() + body))


def tls_fetcher(srv, tally, stop):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    for _ in range(MAX_REQUESTS_PER_CLIENT):
        if stop.is_set():
            return
        tally.add("tls /file.txt",
                  exchange(srv.current[2], b"GET /file.txt HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
                           wrap=context.wrap_socket))


def post_option(srv, name, value):
    fields = [("o", name)] + ([("v", value)] if value is not None else [])
    body = urllib.parse.urlencode(fields).encode()
    # A refused connection while the listeners are replaced is tried again.
    for _ in range(50):
        now = srv.current
        # Signed every time, over a nonce of its own: "auth_gpass" may be
        # set, and then guards the page too.
        nonce = exchange(now[1], b"DELETE / HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                 b"Connection: close\r\n\r\n")
        m = re.search(rb'nonce="([^"]+)"', nonce or b"")
        if m is not None:
            head = ("POST /admin HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nAuthorization: %s\r\n"
                    "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: %d\r\n"
                    "\r\n" % (now[1], digest_header(USER, srv.realm, PASSWORD, "POST", "/admin",
                                                    nonce=m.group(1).decode()), len(body)))
            raw = exchange(now[1], head.encode() + body)
            if raw is not None:
                if name == "ports":
                    srv.current = next(s for s in srv.port_sets if s[0] == value)
                if name == "auth_realm":
                    srv.realm = value
                return raw
        time.sleep(0.1)
    return None


def admin_churn(srv, values, stop, result):
    names = sorted(values)
    posts = 0
    end = time.time() + CHURN_SECONDS
    while posts < MAX_ADMIN_POSTS and time.time() < end:
        name = names[posts % len(names)]
        choices = values[name]
        value = choices[(posts // len(names)) % len(choices)]
        raw = post_option(srv, name, value)
        posts += 1
        if raw is None or status_of(raw) != "200" or b"Saved: " not in raw:
            result.append("POST %s=%r -> %r" % (name, value, (raw or b"")[-300:]))
            break
    result.append(posts)
    stop.set()


def settle(srv):
    """Options back to a known state; the server must serve it exactly."""
    for name, value in [("root", t.host_path(srv.docroot)), ("index_files", "index.html"),
                        ("dir_list", "yes"), ("protect", None), ("cgi_ext", ".cgi"),
                        ("cgi_interp", None), ("cgi_env", "A=1"), ("ssi_ext", ".shtml"),
                        ("auth_gpass", None), ("aliases", None), ("mime_types", None),
                        ("acl", "+0.0.0.0/0"), ("max_threads", "10")]:
        raw = post_option(srv, name, value)
        t.check(raw is not None and b"Saved: " in raw, "settling %s: %r" % (name, raw))

    def get(path):
        raw = exchange(srv.current[1], ("GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" % path).encode())
        t.check(raw is not None, "no answer for %s" % path)
        return t.split_response(raw)

    status, _, body = get("/file.txt")
    t.check_equal((status, body), ("HTTP/1.1 200 OK", FILE_BODY.encode()), "file after churn")
    status, _, body = get("/list/")
    t.check(status == "HTTP/1.1 200 OK" and b"a.txt" in body and b"b.txt" in body,
            "listing after churn: %r" % body[:300])
    status, _, body = get("/page.shtml")
    t.check_equal(body, b"<p>head</p><b>part</b><p>tail</p>", "SSI page after churn")
    if WITH_CGI:
        status, _, body = get("/cgi-bin/hello.cgi")
        t.check_equal((status, body), ("HTTP/1.1 200 OK", b"hello 1"), "CGI after churn")


def sanitizer_lines(text):
    return [line for line in text.split("\n") if SANITIZER_REPORT.search(line)]


@t.case
def options_change_under_load_without_harm():
    srv = churn_server()
    try:
        values = option_values(srv, srv.dir)
        tally = Tally()
        stop = threading.Event()
        result = []
        threads = [threading.Thread(target=fetcher, args=(srv, tally, stop, i))
                   for i in range(4)]
        if WITH_TLS:
            threads.append(threading.Thread(target=tls_fetcher, args=(srv, tally, stop)))
        admin = threading.Thread(target=admin_churn, args=(srv, values, stop, result))
        for th in threads + [admin]:
            th.start()
        admin.join(CHURN_SECONDS + 120)
        stop.set()
        for th in threads:
            th.join(120)
        t.check(not admin.is_alive() and not any(th.is_alive() for th in threads),
                "clients did not finish")
        print("admin posts: %r; statuses: %r" % (result, sorted(tally.statuses.items())))
        t.check(srv.proc.poll() is None, "server ended during the churn; stderr: %s"
                % srv.stderr()[:6000])
        t.check(len(result) == 1 and isinstance(result[0], int) and result[0] >= len(values),
                "administration posts: %r" % result)
        t.check(not tally.failures, "unexpected answers: %r" % tally.failures[:5])
        t.check(tally.statuses.get("200", 0) > 0, "no request was served")
        settle(srv)
        t.stop_server(srv)
    finally:
        t.kill_server(srv)
        found = sanitizer_lines(srv.stderr())
        if not found:
            t.remove_server_dir(srv)
    t.check(not found, "sanitizer reports in the server's stderr: %r\n%s"
            % (found[:5], srv.stderr()[-6000:]))


if __name__ == "__main__":
    t.main()
