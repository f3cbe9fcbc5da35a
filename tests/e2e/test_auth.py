"""Digest authentication against password files, and the -A password-file
mode, with curl, Python's digest handler and raw requests against the real
server."""

import os
import re
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.parse
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from crvn_testlib import (IS_WINE, case, check, check_equal, check_no_unexpected_errors,  # noqa: E402
                          host_path, kill_server, main, raw_request, read_error_log, remove_server_dir,
                          run_program, start_server, stop_server, without_date)
from sec_lib import digest_header, md5, password_line, request, server_nonce  # noqa: E402

REALM = "corvane.test"
# The nonce: the second it was made, its serial number, and a keyed hash.
CHALLENGE = re.compile(rb'^HTTP/1\.1 401 Unauthorized\r\nWWW-Authenticate: Digest qop="auth", '
                       rb'realm="corvane\.test", nonce="(\d+)\.\d+\.[0-9a-f]{32}"'
                       rb'(, stale=true)?\r\n\r\n$')


def check_challenge(raw, what, stale=False):
    m = CHALLENGE.match(without_date(raw))
    check(m is not None, "%s: not the exact challenge: %r" % (what, raw[:300]))
    check(abs(int(m.group(1)) - time.time()) < 30,
          "%s: nonce %s is not the time" % (what, m.group(1)))
    check_equal(m.group(2) is not None, stale, "%s: stale=true" % what)


def body_of(raw):
    return raw.partition(b"\r\n\r\n")[2]


def curl_digest(srv, path, user_pass):
    r = subprocess.run(["curl", "-s", "-o", "-", "-w", "\n%{http_code}", "--max-time", "20",
                        "--digest", "-u", user_pass, srv.url(path)],
                       stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=60)
    body, _, code = r.stdout.rpartition(b"\n")
    return int(code or 0), body


def edit_password_file(path, realm, user, password, switch="-A"):
    code, out, err = run_program([switch, host_path(path), realm, user, password])
    check_equal(code, 0, "exit status of %s %s %s" % (switch, user, password))
    return read_text(path)


def read_text(path):
    with open(path, "rb") as f:
        return f.read().decode().replace("\r\n", "\n")


@case
def digest_clients_and_the_exact_challenge():
    # The protect file comes from the program's own -A mode.
    pw_dir = tempfile.mkdtemp(prefix="crvn-pw-")
    protect_file = os.path.join(pw_dir, "protect.pw")
    edit_password_file(protect_file, REALM, "bob", "builder")
    files = {
        # A line of another realm first: only the line of our realm counts.
        "private/.htpasswd": password_line("alice", "other.realm", "elsewhere") +
        password_line("alice", REALM, "wonderland"),
        "private/page.html": "private page\n",
        "secret/x.html": "secret\n",
        "secretary/x.html": "secretary\n",
        "Secret/x.html": "capital\n",
        "open.html": "open\n",
    }
    srv = start_server(options=[("auth_realm", REALM),
                                ("protect", "/secret=" + host_path(protect_file))], files=files)
    try:
        guarded = ["/private/page.html", "/private/", "/private/missing.html", "/secret/x.html",
                   "/secret"]
        if IS_WINE:
            # The file system ignores case: so does protect.
            guarded.append("/Secret/x.html")
        for path in guarded:
            check_challenge(raw_request(srv.port, request("GET", path)), path)

        check_equal(curl_digest(srv, "/private/page.html", "alice:wonderland"),
                    (200, b"private page\n"), "curl --digest")
        check_equal(curl_digest(srv, "/private/page.html", "alice:wrong")[0], 401, "wrong password")
        check_equal(curl_digest(srv, "/private/page.html", "alice:elsewhere")[0], 401,
                    "password of the other realm")
        check_equal(curl_digest(srv, "/secret/x.html", "bob:builder"), (200, b"secret\n"),
                    "protect guards the URIs below its key")
        check_equal(curl_digest(srv, "/secret/x.html", "alice:wonderland")[0], 401,
                    "protect file, not .htpasswd")

        mgr = urllib.request.HTTPPasswordMgrWithDefaultRealm()
        mgr.add_password(None, srv.url("/"), "alice", "wonderland")
        opener = urllib.request.build_opener(urllib.request.HTTPDigestAuthHandler(mgr))
        with opener.open(srv.url("/private/page.html"), timeout=20) as resp:
            check_equal((resp.status, resp.read()), (200, b"private page\n"), "urllib digest")

        uri = "/private/page.html"
        nonce = server_nonce(srv.port)

        def signed(**fields):
            return digest_header(fields.pop("user", "alice"), REALM, "wonderland", "GET", uri,
                                 **dict({"nonce": nonce}, **fields))

        def response_of(header):
            return header.split('response="')[1][:32]

        ha1 = md5("alice:%s:wonderland" % REALM)
        no_qop = ('Digest username="alice", realm="%s", nonce="%s", uri="%s", response="%s"'
                  % (REALM, nonce, uri, md5("%s:%s:%s" % (ha1, nonce, md5("GET:" + uri)))))
        made_up = "%d.1.%s" % (time.time(), "0" * 32)
        # In order: the counts a nonce has taken carry over to the next case.
        # stale=true answers a right password with a nonce that is not (any
        # more) good: the client retries with the new one without asking.
        cases = [
            ("computed response", signed(), 200, False),
            ("the same header again", signed(), 401, True),
            ("the same count, another cnonce", signed(cnonce="f00d"), 401, True),
            ("upper-case hex", signed(nc="00000003",
                                      response=response_of(signed(nc="00000003")).upper()), 200,
             False),
            ("a count below the last", signed(nc="00000002"), 401, True),
            ("31 digits", signed(nc="00000004", response=response_of(signed(nc="00000004"))[:31]),
             401, False),
            ("33 digits", signed(nc="00000004", response=response_of(signed(nc="00000004")) + "0"),
             401, False),
            # Wrong answers use up no count.
            ("the next count", signed(nc="00000004"), 200, False),
            ("no qop and no count", no_qop, 401, False),
            ("client-chosen nonce", signed(nonce="my-own-nonce"), 401, True),
            ("made-up nonce of the server's shape", signed(nonce=made_up), 401, True),
            ("unknown user", signed(user="carol"), 401, False),
            ("basic scheme", "Basic YWxpY2U6d29uZGVybGFuZA==", 401, False),
        ]
        for what, header, status, stale in cases:
            raw = raw_request(srv.port, request("GET", uri, [("Authorization", header)]))
            if status == 200:
                check(raw.startswith(b"HTTP/1.1 200 OK\r\n") and body_of(raw) == b"private page\n",
                      "%s: %r" % (what, raw[:200]))
            else:
                check_challenge(raw, what, stale)

        # /secretary is not below /secret (whole segments); an unguarded file is open.
        open_pages = [("/secretary/x.html", b"secretary\n"), ("/open.html", b"open\n")]
        if not IS_WINE:
            # Names differ by case only where the file system tells them apart.
            open_pages.append(("/Secret/x.html", b"capital\n"))
        for path, body in open_pages:
            raw = raw_request(srv.port, request("GET", path))
            check(raw.startswith(b"HTTP/1.1 200 OK\r\n") and body_of(raw) == body, path)
        stop_server(srv)
        check_no_unexpected_errors(srv)
    finally:
        kill_server(srv)
        remove_server_dir(srv)


@case
def a_header_of_an_earlier_run_is_refused():
    # A captured header works once, and not for a server started afterwards
    # with the same files and password.
    files = {"d/.htpasswd": password_line("alice", REALM, "wonderland"), "d/page.html": "page\n"}
    first = start_server(options=[("auth_realm", REALM)], files=files)
    second = None
    try:
        nonce = server_nonce(first.port)
        header = digest_header("alice", REALM, "wonderland", "GET", "/d/page.html", nonce=nonce)
        raw = raw_request(first.port, request("GET", "/d/page.html", [("Authorization", header)]))
        check(raw.startswith(b"HTTP/1.1 200 OK\r\n"), raw[:200])
        stop_server(first)
        second = start_server(options=[("auth_realm", REALM)], files=files)
        for nc in ("00000001", "00000002"):
            header = digest_header("alice", REALM, "wonderland", "GET", "/d/page.html",
                                   nonce=nonce, nc=nc)
            check_challenge(raw_request(second.port, request("GET", "/d/page.html",
                                                             [("Authorization", header)])),
                            "the first run's nonce, count %s" % nc, stale=True)
        stop_server(second)
        check_no_unexpected_errors(second)
    finally:
        kill_server(first)
        kill_server(second)
        remove_server_dir(first)
        remove_server_dir(second)


# Asks the server for more challenges than it keeps nonces, so that the
# nonce the client holds is no longer known, then sends it on elsewhere.
FLOOD_CGI = """#!/usr/bin/env python3
import os, socket
port = int(os.environ["SERVER_PORT"])
for _ in range(2):
    with socket.create_connection(("127.0.0.1", port)) as s:
        s.sendall(b"GET /p/probe HTTP/1.1\\r\\nHost: x\\r\\n\\r\\n" * 600)
        got = b""
        while got.count(b"HTTP/1.1 401 ") < 600:
            chunk = s.recv(65536)
            if not chunk:
                break
            got += chunk
print("Status: 302\\r\\nLocation: /p/page.html\\r\\n\\r\\n", end="")
"""


@case
def a_stale_nonce_is_renewed_without_asking():
    if IS_WINE:
        return  # the flood runs as a Python CGI program
    files = {"p/.htpasswd": password_line("alice", REALM, "wonderland"),
             "p/page.html": "page\n", "p/flood.cgi": FLOOD_CGI}
    srv = start_server(options=[("auth_realm", REALM), ("keep_alive", "yes")], files=files)
    try:
        os.chmod(os.path.join(srv.docroot, "p", "flood.cgi"), 0o755)
        # curl answers the first challenge, and sends the redirected request
        # with the same nonce and the next count: that nonce has gone stale
        # meanwhile, and curl gives up on any challenge but a stale one.
        r = subprocess.run(["curl", "-s", "-v", "-L", "--max-time", "60", "--digest", "-u",
                            "alice:wonderland", srv.url("/p/flood.cgi")],
                           capture_output=True, timeout=90)
        check_equal(r.stdout, b"page\n", "curl -L --digest through a stale nonce")
        trace = r.stderr.decode("latin-1")
        check(re.search(r"< WWW-Authenticate: Digest [^\n]*stale=true", trace) is not None, trace)
        stop_server(srv)
        check_no_unexpected_errors(srv)
    finally:
        kill_server(srv)
        remove_server_dir(srv)


@case
def missing_global_password_file_is_refused():
    files = {"d/.htpasswd": password_line("alice", REALM, "wonderland"), "d/page.html": "page\n"}
    srv = start_server(options=[("auth_realm", REALM), ("admin_uri", "/admin"),
                                ("admin_open", "yes")], files=files)
    missing = host_path(os.path.join(srv.dir, "no-such-global.pw"))
    try:
        check_challenge(raw_request(srv.port, request("GET", "/d/page.html")), "before")
        # The file check refuses it: nothing is stored, the page stays guarded.
        form = ("o=auth_gpass&v=" + urllib.parse.quote(missing, safe="")).encode()
        raw = raw_request(srv.port, request("POST", "/admin", [
            ("Content-Type", "application/x-www-form-urlencoded"),
            ("Content-Length", str(len(form)))], form))
        check(b'<p style="background: red">Error setting option "auth_gpass"</p>' in raw
              and b"Saved: " not in raw, raw[:400])
        check(b"<td>auth_gpass</td>" in raw and b"value=''" in raw.split(b"<td>auth_gpass</td>")[1]
              .split(b"</tr>")[0], "the row shows no value")
        check_challenge(raw_request(srv.port, request("GET", "/d/page.html")), "after")
        stop_server(srv)
        check_no_unexpected_errors(srv, [
            r"^auth_gpass: no such file: \[%s\]$" % re.escape(missing),
            r"^websvr_set_option\(auth_gpass\): failure$"])
    finally:
        kill_server(srv)
        remove_server_dir(srv)


@case
def unreadable_folder_password_file_keeps_the_folder_closed():
    # A password file that is there but is no readable file (a folder of
    # that name; on Linux a pipe, which would hold the worker waiting for a
    # writer) guards its folder rather than opening it.
    files = {"d/page.html": "page\n", "p/page.html": "page\n", "open/page.html": "page\n"}
    srv = start_server(options=[("auth_realm", REALM)], files=files)
    try:
        os.mkdir(os.path.join(srv.docroot, "d", ".htpasswd"))
        folders = ["d"]
        if not IS_WINE:
            os.mkfifo(os.path.join(srv.docroot, "p", ".htpasswd"))
            folders.append("p")
        for folder in folders:
            check_challenge(raw_request(srv.port, request("GET", "/%s/page.html" % folder), 10),
                            folder)
        raw = raw_request(srv.port, request("GET", "/open/page.html"))
        check(raw.startswith(b"HTTP/1.1 200 OK") and body_of(raw) == b"page\n", raw[:200])
        stop_server(srv)
        check_no_unexpected_errors(srv, [r"^GET /[dp]/page\.html: fopen\(.*\.htpasswd\): cannot be "
                                         r"read as a password file$"])
    finally:
        kill_server(srv)
        remove_server_dir(srv)


@case
def password_file_mode_edits():
    d = tempfile.mkdtemp(prefix="crvn-pw-")
    f = os.path.join(d, "sub.pw")
    check_equal(edit_password_file(f, "r1", "alice", "secret"),
                password_line("alice", "r1", "secret"), "new file")

    with open(f, "w") as out:
        out.write("alice:r1:old\nno colons here\nalice:r2:keep\nhalf:line\nbob:r1:keep\n"
                  "alice:r1:again\n")
    check_equal(edit_password_file(f, "r1", "alice", "new"),
                password_line("alice", "r1", "new") + "alice:r2:keep\nbob:r1:keep\n" +
                password_line("alice", "r1", "new"), "replace every line, drop invalid ones")
    # Only two characters of the switch are compared.
    check_equal(edit_password_file(f, "r1", "carol", "c", switch="-Axyz"),
                password_line("alice", "r1", "new") + "alice:r2:keep\nbob:r1:keep\n" +
                password_line("alice", "r1", "new") + password_line("carol", "r1", "c"),
                "append a new user")
    check_equal(edit_password_file(f, "r1", "alice", ""),
                "alice:r2:keep\nbob:r1:keep\n" + password_line("carol", "r1", "c"),
                "empty password deletes")
    check(not os.path.exists(f + ".tmp"), "temporary file left behind")

    code, out, err = run_program(["-A", host_path(f), "r1", "alice"])
    check_equal(code, 1, "exit status with a missing argument")
    check("  -A <htpasswd_file> <realm> <user> <passwd>\n" in err, err)

    # A file that cannot be written is a failure, and is reported as one.
    code, out, err = run_program(["-A", host_path(os.path.join(d, "no", "dir.pw")), "r", "u", "p"])
    check(code != 0, "exit status %r for an unwritable file" % code)
    check("Cannot open " in err, err)


if __name__ == "__main__":
    main()
