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
                          run_program, start_server, stop_server)
from sec_lib import digest_header, password_line, request  # noqa: E402

REALM = "corvane.test"
CHALLENGE = re.compile(rb'^HTTP/1\.1 401 Unauthorized\r\nWWW-Authenticate: Digest qop="auth", '
                       rb'realm="corvane\.test", nonce="(\d+)"\r\n\r\n$')


def check_challenge(raw, what):
    m = CHALLENGE.match(raw)
    check(m is not None, "%s: not the exact challenge: %r" % (what, raw[:300]))
    # The nonce is the server's clock in seconds (low 32 bits).
    now = int(time.time()) & 0xffffffff
    check(abs(int(m.group(1)) - now) < 30, "%s: nonce %s is not the time" % (what, m.group(1)))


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
        good = digest_header("alice", REALM, "wonderland", "GET", uri)
        resp = digest_header("alice", REALM, "wonderland", "GET", uri).split('response="')[1][:32]
        cases = [
            ("computed response", good, 200),
            ("upper-case hex", digest_header("alice", REALM, "", "GET", uri,
                                             response=resp.upper()), 200),
            ("31 digits", digest_header("alice", REALM, "", "GET", uri, response=resp[:31]), 401),
            ("33 digits", digest_header("alice", REALM, "", "GET", uri, response=resp + "0"), 401),
            ("client-chosen nonce", digest_header("alice", REALM, "wonderland", "GET", uri,
                                                  nonce="my-own-nonce"), 200),
            ("unknown user", digest_header("carol", REALM, "wonderland", "GET", uri), 401),
            ("basic scheme", "Basic YWxpY2U6d29uZGVybGFuZA==", 401),
        ]
        for what, header, status in cases:
            raw = raw_request(srv.port, request("GET", uri, [("Authorization", header)]))
            if status == 200:
                check(raw.startswith(b"HTTP/1.1 200 OK\r\n") and body_of(raw) == b"private page\n",
                      "%s: %r" % (what, raw[:200]))
            else:
                check_challenge(raw, what)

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
