"""The administration page answers only with a password, unless admin_open
says it may answer without one; even then a form posted by another site's
page, and a page reached through a rebound name, must not reach it; curl and
the page's own forms still do. Driven with raw requests, curl and a headless
Chromium."""

import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from crvn_testlib import (case, check, check_equal, check_no_unexpected_errors, connect,  # noqa: E402
                          curl, host_path, kill_server, main, raw_request, read_all,
                          remove_server_dir, split_response, start_server, stop_server,
                          without_date)
from sec_lib import digest_header, password_line  # noqa: E402

FORBIDDEN_BODY = b"Error 403: Forbidden\nAccess Forbidden"
FORBIDDEN = (b"HTTP/1.1 403 Forbidden\r\nContent-Type: text/plain\r\nContent-Length: %d\r\n"
             b"Connection: close\r\n\r\n" % len(FORBIDDEN_BODY)) + FORBIDDEN_BODY
ALLOWED = [r"^\S+ /admin: Error 403: Forbidden"]


def admin_request(method, headers=(), body=b"", version="HTTP/1.1"):
    text = "%s /admin %s\r\n" % (method, version)
    for name, value in headers:
        text += "%s: %s\r\n" % (name, value)
    if body:
        text += "Content-Type: application/x-www-form-urlencoded\r\n"
        text += "Content-Length: %d\r\n" % len(body)
    return text.encode() + b"\r\n" + body


def realm_shown(srv):
    """The auth_realm value as the page shows it now (asked as curl would)."""
    raw = raw_request(srv.port, admin_request("GET", [("Host", "127.0.0.1:%d" % srv.port)]))
    m = re.search(rb"name=o value='auth_realm'>(?:<td>)?<input type=text name=v "
                  rb"value='([^']*)'", raw)
    check(m is not None, raw[:300])
    return m.group(1).decode()


def post_realm(srv, value, headers):
    body = ("o=auth_realm&v=" + urllib.parse.quote(value)).encode()
    return raw_request(srv.port, admin_request("POST", headers, body))


def unguarded_answer(realm):
    body = (b"Error 403: Forbidden\nThis page changes the server's options and answers only "
            b"with a password: write a password file (crvnwebserver -A <file> %s admin "
            b"<password>) and name it in the configuration (protect /admin=<file>), or set "
            b"admin_open yes to serve the page without one.\n" % realm.encode())
    return (b"HTTP/1.1 403 Forbidden\r\nContent-Type: text/plain\r\nContent-Length: %d\r\n"
            b"Connection: close\r\n\r\n" % len(body)) + body


@case
def the_page_answers_only_with_a_password_unless_admin_open():
    servers = []

    def server(options, files=None):
        servers.append(start_server(options=[("admin_uri", "/admin")] + options, files=files))
        return servers[-1]

    own = [("Host", "127.0.0.1:%d")]
    try:
        srv = server([("auth_realm", "r.test")],
                     {"admin.pw": password_line("admin", "r.test", "s3cret-pw")})
        own = [("Host", "127.0.0.1:%d" % srv.port)]
        # An Authorization header that no password file checked is no password.
        claimed = own + [("Authorization",
                          digest_header("admin", "r.test", "x", "GET", "/admin", srv.port))]
        for headers in (own, claimed):
            check_equal(without_date(raw_request(srv.port, admin_request("GET", headers))),
                        unguarded_answer("r.test"), "GET without protect, %r" % headers)
        check_equal(without_date(post_realm(srv, "changed", own)), unguarded_answer("r.test"),
                    "POST")

        # As the line says: a password file named in protect.
        pw = host_path(os.path.join(srv.docroot, "admin.pw"))
        guarded = server([("auth_realm", "r.test"), ("protect", "/admin=" + pw)])
        code, raw = curl(guarded, "/admin")
        check(code == 0 and raw.startswith(b"HTTP/1.1 401 Unauthorized\r\n"), raw[:200])
        code, raw = curl(guarded, "/admin", ["--digest", "-u", "admin:s3cret-pw"])
        check(b"HTTP/1.1 200 OK\r\n" in raw and b"<h1>Webserver v. 1.0.1.2</h1>" in raw,
              raw[:300])

        open_page = server([("admin_open", "yes")])
        own = [("Host", "127.0.0.1:%d" % open_page.port)]
        raw = raw_request(open_page.port, admin_request("GET", own))
        check(raw.startswith(b"HTTP/1.1 200 OK\r\n") and b"name=o value='admin_open'" in raw,
              "admin_open yes: %r" % raw[:200])
        for s in servers:
            stop_server(s)
        for s in servers:
            check_no_unexpected_errors(s, ALLOWED)
    finally:
        for s in servers:
            kill_server(s)
            remove_server_dir(s)


@case
def other_sites_and_rebound_names_are_refused():
    srv = start_server(options=[("admin_uri", "/admin"), ("admin_open", "yes"),
                                ("auth_realm", "start.realm")])
    own = "127.0.0.1:%d" % srv.port
    try:
        for host in ("attacker.example", "attacker.example:%d" % srv.port, "127.0.0.1.example",
                     "localhost.attacker.example", "1.2.3.4.5", "%s:%d" % ("x" * 20, srv.port)):
            check_equal(without_date(raw_request(srv.port, admin_request("GET", [("Host", host)]))),
                        FORBIDDEN,
                        "GET with Host %s" % host)
        check_equal(without_date(post_realm(srv, "rebound", [("Host", "attacker.example")])),
                    FORBIDDEN,
                    "POST with a rebound Host")
        for host in (own, "localhost:%d" % srv.port, "LocalHost", "app.localhost",
                     "[::1]:%d" % srv.port, "10.0.0.7", socket.gethostname()):
            raw = raw_request(srv.port, admin_request("GET", [("Host", host)]))
            check(raw.startswith(b"HTTP/1.1 200 OK\r\n") and b"<h1>Webserver" in raw,
                  "GET with Host %s: %r" % (host, raw[:200]))
        raw = raw_request(srv.port, admin_request("GET", version="HTTP/1.0"))
        check(raw.startswith(b"HTTP/1.1 200 OK\r\n"), "GET without Host: %r" % raw[:200])

        foreign = [
            [("Host", own), ("Origin", "http://attacker.example")],
            [("Host", own), ("Origin", "null")],
            [("Host", own), ("Origin", "http://127.0.0.1:%d" % (srv.port + 1))],
            [("Host", own), ("Origin", "https://" + own)],
            [("Host", own), ("Referer", "http://attacker.example/page.html")],
            [("Host", own), ("Referer", "http://%s.attacker.example/admin" % own)],
            [("Host", own), ("Origin", "http://" + own), ("Referer", "http://attacker.example/")],
            [("Origin", "http://" + own)],
        ]
        for headers in foreign:
            check_equal(without_date(post_realm(srv, "changed", headers)), FORBIDDEN,
                        "POST with %r" % headers)
            check_equal(realm_shown(srv), "start.realm", "realm after POST with %r" % headers)

        own_site = [
            [],
            [("Host", own)],
            [("Host", own), ("Origin", "http://" + own)],
            [("Host", own), ("Referer", "http://%s/admin" % own)],
            [("Host", own), ("Origin", "http://" + own), ("Referer", "http://%s/admin" % own)],
            [("Host", "localhost:%d" % srv.port), ("Origin", "http://LOCALHOST:%d" % srv.port)],
            [("Host", "localhost"), ("Origin", "http://localhost:80")],
        ]
        for i, headers in enumerate(own_site):
            raw = post_realm(srv, "realm%d" % i, headers)
            check(b"Saved: auth_realm=realm%d" % i in raw,
                  "POST with %r: %r" % (headers, raw[:300]))
            check_equal(realm_shown(srv), "realm%d" % i, "realm after POST with %r" % headers)

        # curl without Origin or Referer keeps working.
        r = subprocess.run(["curl", "-s", "--max-time", "20", "-d", "o=auth_realm&v=by.curl",
                            srv.url("/admin")], stdout=subprocess.PIPE, timeout=60)
        check(b"Saved: auth_realm=by.curl" in r.stdout, r.stdout[:300])
        stop_server(srv)
        check_no_unexpected_errors(srv, ALLOWED)
    finally:
        kill_server(srv)
        remove_server_dir(srv)


def peak_memory_kib(srv):
    """The server's peak resident memory so far (VmHWM)."""
    with open("/proc/%d/status" % srv.proc.pid) as f:
        return int(re.search(r"^VmHWM:\s+(\d+) kB", f.read(), re.M).group(1))


def post_big(srv, headers, size):
    """The answer to a POST of size bytes to the page, sent on while the
    server reads (or until it closes)."""
    s = connect(srv.port, timeout=60)
    head = "POST /admin HTTP/1.1\r\n" + "".join("%s: %s\r\n" % h for h in headers)
    s.sendall(head.encode() + b"Content-Type: application/x-www-form-urlencoded\r\n"
              b"Content-Length: %d\r\n\r\n" % size)

    def feed():
        chunk = b"o=auth_realm&v=" + b"x" * ((1 << 20) - 15)
        try:
            for _ in range(size // len(chunk)):
                s.sendall(chunk)
            s.sendall(chunk[:size % len(chunk)])
        except OSError:
            pass  # the server closed: the rest is not wanted

    feeder = threading.Thread(target=feed)
    feeder.start()
    try:
        return read_all(s, timeout=60)
    finally:
        feeder.join()
        s.close()


TOO_LARGE_BODY = b"Error 413: Content Too Large\nThe form may hold at most 65536 bytes"
TOO_LARGE = (b"HTTP/1.1 413 Content Too Large\r\nContent-Type: text/plain\r\n"
             b"Content-Length: %d\r\nConnection: close\r\n\r\n" % len(TOO_LARGE_BODY)) + \
    TOO_LARGE_BODY


@case
def big_posts_are_refused_before_their_body_is_read():
    srv = start_server(options=[("admin_uri", "/admin"), ("admin_open", "yes"),
                                ("auth_realm", "start.realm"),
                                ("keep_alive", "yes")])
    own = "127.0.0.1:%d" % srv.port
    try:
        before = peak_memory_kib(srv)
        # A page of another site posts 256 MiB: refused as soon as the head is
        # read, as is the same size from the page's own site.
        for headers, expected in [([("Host", own), ("Origin", "http://evil.example")], FORBIDDEN),
                                  ([("Host", own), ("Origin", "http://" + own)], TOO_LARGE)]:
            raw = post_big(srv, headers, 256 << 20)
            grown = peak_memory_kib(srv) - before
            check(grown < 16 * 1024, "the server grew by %d KiB" % grown)
            check_equal(without_date(raw), expected, "256 MiB POST with %r" % headers)

        # The limit is 64 KiB: a form of that size is read and saved.
        form = b"o=auth_realm&v=big.form&pad="
        form += b"x" * (65536 - len(form))
        raw = raw_request(srv.port, admin_request("POST", [("Host", own)], form))
        check(b"Saved: auth_realm=big.form" in raw, raw[:300])
        raw = raw_request(srv.port, admin_request("POST", [("Host", own)], form + b"x"))
        check_equal(without_date(raw), TOO_LARGE, "one byte over")
        check_equal(realm_shown(srv), "big.form", "realm after the POSTs")
        stop_server(srv)
        check_no_unexpected_errors(srv, ALLOWED + [r"^POST /admin: Error 413: Content Too Large"])
    finally:
        kill_server(srv)
        remove_server_dir(srv)


def chromium(url, resolver_rules=None, profile=None):
    """The DOM a headless Chromium ends on after loading url, with a profile
    of its own unless one is given (and kept)."""
    exe = shutil.which("chromium") or shutil.which("chromium-browser")
    check(exe is not None, "chromium not installed")
    own_profile = profile is None
    if own_profile:
        profile = tempfile.mkdtemp(prefix="crvn-chromium-")
    args = [exe, "--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking",
            "--user-data-dir=" + profile, "--virtual-time-budget=3000", "--dump-dom", url]
    if resolver_rules:
        args.insert(1, "--host-resolver-rules=" + resolver_rules)
    try:
        # A browser that gives no DOM at all failed to start or render (seen on
        # a loaded machine), which says nothing of the server: run it again.
        # The forms it posts set the same value each time.
        for _ in range(3):
            r = subprocess.run(args, capture_output=True, timeout=120)
            if r.stdout.strip():
                break
        check(r.stdout.strip(), "chromium gave no DOM: %r" % r.stderr[-500:])
        return r.stdout.decode("utf-8", "replace")
    finally:
        if own_profile:
            shutil.rmtree(profile, ignore_errors=True)


@case
def a_browser_posts_from_the_page_but_not_from_another_site():
    # A page that submits a form to the administration page as soon as it loads.
    def poster(action, value):
        return ('<html><body onload="document.forms[0].submit()"><form method=post action="%s">'
                '<input type=hidden name=o value=auth_realm><input type=hidden name=v value=%s>'
                '</form></body></html>' % (action, value))

    srv = start_server(options=[("admin_uri", "/admin"), ("admin_open", "yes"),
                                ("auth_realm", "start.realm")],
                       files={"same.html": poster("/admin", "same.site")})
    try:
        # The attacking page is served under another site name (localhost) and
        # posts to this one (127.0.0.1).
        with open(os.path.join(srv.docroot, "attack.html"), "w") as f:
            f.write(poster("http://127.0.0.1:%d/admin" % srv.port, "attacked"))
        dom = chromium("http://localhost:%d/attack.html" % srv.port)
        check("Access Forbidden" in dom, dom[:500])
        check_equal(realm_shown(srv), "start.realm", "realm after the cross-site form")

        dom = chromium("http://127.0.0.1:%d/same.html" % srv.port)
        check("Saved: auth_realm=same.site" in dom, dom[:500])
        check_equal(realm_shown(srv), "same.site", "realm after the page's own form")

        # A name of the attacker's, rebound to this machine.
        dom = chromium("http://rebound.example:%d/admin" % srv.port,
                       "MAP rebound.example 127.0.0.1")
        check("Access Forbidden" in dom and "<h1>" not in dom, dom[:500])
        stop_server(srv)
        check_no_unexpected_errors(srv, ALLOWED + [r"^GET /favicon.ico: Error 404: "])
    finally:
        kill_server(srv)
        remove_server_dir(srv)


# Whether this page can see into the page it frames (the same site: a
# frame the browser refused holds an error page of its own).
FRAMING_PAGE = ('<html><head><script>function look(frame) { var seen; try {'
                ' seen = frame.contentDocument.querySelector("h1") ? "shown" : "empty"; }'
                ' catch (e) { seen = "refused"; }'
                ' document.body.setAttribute("data-frame", seen); }</script></head><body>'
                '<iframe src="/admin" onload="look(this)"></iframe></body></html>')


@case
def the_page_is_never_framed_stored_or_sniffed():
    srv = start_server(options=[("admin_uri", "/admin"), ("admin_open", "yes")],
                       files={"frame.html": FRAMING_PAGE})
    try:
        raw = raw_request(srv.port, admin_request("GET", [("Host", "127.0.0.1:%d" % srv.port)]))
        _, headers, _ = split_response(raw)
        wanted = {"x-frame-options": "DENY",
                  "content-security-policy": "frame-ancestors 'none'",
                  "cache-control": "no-store", "x-content-type-options": "nosniff",
                  "referrer-policy": "no-referrer"}
        check_equal({name: headers.get(name) for name in wanted}, wanted, "the page's head")
        dom = chromium("http://127.0.0.1:%d/frame.html" % srv.port)
        check('data-frame="refused"' in dom, dom[:500])
        stop_server(srv)
        check_no_unexpected_errors(srv, [r"^GET /favicon.ico: Error 404: "])
    finally:
        kill_server(srv)
        remove_server_dir(srv)


if __name__ == "__main__":
    main()
