"""One file, one answer: every spelling the file system opens as the same file
(8.3 short names, the case of non-ASCII letters) meets the same protect,
password-file and SSI rules as its stored name; SSI includes meet the guards
of a request; an upload cut off by kill -9 leaves nothing to serve or list;
client bytes reach standard error escaped."""

import os
import re
import signal
import subprocess
import sys
import tempfile
import time
from urllib.parse import quote

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from crvn_testlib import (IS_WINE, WINE, case, check, check_equal,  # noqa: E402
                          check_no_unexpected_errors, connect, host_path, kill_server, launch,
                          main, program_env, raw_request, remove_server_dir, start_server,
                          stop_server, wait_for_port, write_files)
from sec_lib import digest_header, password_line, request  # noqa: E402

REALM = "corvane.test"
SECRET = b"PROTECTED BYTES\n"
PASSWORDS = {"alice": "wonderland", "bob": "builder"}
# Refusals and challenges are logged; nothing else may be.
ALLOWED = [r"^\S+ .*: Error (401|403|404): ", r"SSI #include not allowed",
           r"Bad SSI #include: \[ \"\.\./\.\./secret\.txt\" -->\]"]
EXEC = "cmd /c echo EXEC-RAN" if IS_WINE else "echo EXEC-RAN"


def status_and_body(raw):
    head, _, body = raw.partition(b"\r\n\r\n")
    return head.split(b"\r\n")[0].decode("latin-1"), body


def send(srv, method, target, user=None, body=None):
    """target is sent as given (already percent-encoded where needed)."""
    headers = []
    if user is not None:
        headers.append(("Authorization",
                        digest_header(user, REALM, PASSWORDS[user], method, target, srv.port)))
    if body is not None:
        headers.append(("Content-Length", str(len(body))))
    return status_and_body(raw_request(srv.port, request(method, target, headers, body or b""),
                                       timeout=30))


def short_names(directory):
    """{long name: short name} as wine's `dir /x` shows them."""
    with tempfile.TemporaryFile() as out:
        subprocess.run([WINE, "cmd", "/c", "dir", "/x", "/a", host_path(directory)], env=program_env(),
                       stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.DEVNULL,
                       timeout=120)
        out.seek(0)
        text = out.read().decode("utf-8", "replace").replace("\r\n", "\n")
    names = {}
    for line in text.split("\n"):
        # date  time [AM|PM]  <DIR>|size  SHORT  long name
        m = re.match(r"^\S+\s+\S+(?:\s+[AP]M)?\s+(?:<DIR>|[\d,.]+)\s+(\S+)\s+(.+)$",
                     line.strip())
        if m and m.group(2) not in (".", ".."):
            names[m.group(2)] = m.group(1)
    return names


def site_server():
    base = tempfile.mkdtemp(prefix="crvn-names-")
    write_files(base, {
        "protect.pw": password_line("bob", REALM, PASSWORDS["bob"]),
        "put.pw": password_line("alice", REALM, PASSWORDS["alice"]) +
        password_line("bob", REALM, PASSWORDS["bob"]),
        "secret.txt": "OUTSIDE THE ROOT\n",
    })
    pw = lambda name: host_path(os.path.join(base, name))  # noqa: E731
    files = {
        "protected_area/secret.txt": SECRET,
        "secret_document.txt": SECRET,
        "geschützt/x.txt": SECRET,
        "users.htpasswd": password_line("carol", REALM, "pw"),
        "private_folder/.htpasswd": password_line("alice", REALM, PASSWORDS["alice"]),
        "private_folder/inside.txt": "private\n",
        "page.shtml": '<p><!--#exec "%s" --></p>' % EXEC,
        "open.txt": "open\n",
        "sub/ok.txt": "ok\n",
        "inc/guarded.shtml": '[<!--#include virtual="/protected_area/secret.txt" -->]'
                             '[<!--#include virtual="/users.htpasswd" -->]'
                             '[<!--#include "../users.htpasswd" -->]'
                             '[<!--#include "../protected_area/secret.txt" -->]'
                             '[<!--#include "../private_folder/inside.txt" -->]'
                             '[<!--#include "../../secret.txt" -->]'
                             '[<!--#include "../sub/ok.txt" -->]',
        "protected_area/page.shtml": '[<!--#include "secret.txt" -->]',
    }
    protect = ",".join("%s=%s" % (key, pw("protect.pw"))
                       for key in ("/protected_area", "/secret_document.txt", "/geschützt"))
    srv = start_server(options=[("auth_realm", REALM), ("auth_PUT", pw("put.pw")),
                                ("protect", protect), ("ssi_ext", ".shtml")], files=files)
    srv.base = base
    return srv


def cleanup(srv):
    kill_server(srv)
    if srv is not None:
        if not os.environ.get("CRVN_KEEP"):
            subprocess.run(["rm", "-rf", srv.base])
        remove_server_dir(srv)


def same_answers(srv, method, plain, spellings, user=None, body=None):
    """Every spelling gets the plain name's status; returns that status."""
    want = send(srv, method, plain, user, body)[0] if method == "GET" else None
    for target in spellings:
        status, got = send(srv, method, target, user, body)
        check(SECRET not in got and b"carol:" not in got, "%s %s leaked: %r" % (method, target, got))
        if want is not None:
            check_equal(status, want, "%s %s (as %s)" % (method, target, plain))
    return want


@case
def short_names_and_case_variants_meet_the_same_rules():
    srv = site_server()
    try:
        root = srv.docroot
        top = short_names(root)
        private = short_names(os.path.join(root, "private_folder"))
        prot, doc = top["protected_area"], top["secret_document.txt"]
        users, page, htp = top["users.htpasswd"], top["page.shtml"], private[".htpasswd"]
        check("~" in prot and "~" in doc and "~" in users and "~" in htp,
              "wine made no short names: %r %r" % (top, private))
        # Windows itself would call the folder PROTEC~1: no such name must open it either.
        win_prot, win_doc = "PROTEC~1", "SECRET~1.TXT"
        geschuetzt = [quote("/GESCHÜTZT/x.txt"), quote("/Geschützt/x.txt"),
                      quote("/gESCHüTZT/X.TXT")]

        # GET: protected content asks for credentials under every spelling.
        for plain, others in (
                ("/protected_area/secret.txt", ["/%s/secret.txt" % prot, "/%s/SECRET.TXT" % prot,
                                                "/%s/secret.txt" % win_prot]),
                ("/secret_document.txt", ["/" + doc, "/" + doc.lower(), "/" + win_doc]),
                (quote("/geschützt/x.txt"), geschuetzt)):
            check_equal(same_answers(srv, "GET", plain, [o for o in others if "~1" not in o]),
                        "HTTP/1.1 401 Unauthorized", plain)
            for target in others:
                check(send(srv, "GET", target)[0] in ("HTTP/1.1 401 Unauthorized",
                                                      "HTTP/1.1 404 Not Found"), target)
            # The right credentials open the stored name and its other spellings alike.
            for target in [plain] + [o for o in others if "~1" not in o]:
                check_equal(send(srv, "GET", target, "bob"), ("HTTP/1.1 200 OK", SECRET), target)

        # Password files: never served, whatever the name.
        for target in ("/users.htpasswd", "/" + users, "/" + users.lower(), "/USERS~1.HTP",
                       "/private_folder/" + htp, "/PRIVAT~1/.htpasswd"):
            status, body = send(srv, "GET", target, "alice")
            check(b"carol:" not in body and b"alice:" not in body, "%s served %r" % (target, body))
            check(status in ("HTTP/1.1 403 Forbidden", "HTTP/1.1 404 Not Found",
                             "HTTP/1.1 401 Unauthorized"), "%s: %s" % (target, status))
        check_equal(send(srv, "GET", "/" + users)[0], "HTTP/1.1 403 Forbidden", "short name")

        # An SSI page is run, never sent as its source.
        for target in ("/page.shtml", "/" + page, "/" + page.lower()):
            status, body = send(srv, "GET", target)
            check_equal((status, b"<!--#" in body, b"EXEC-RAN" in body),
                        ("HTTP/1.1 200 OK", False, True), target)

        # Writes: alice may PUT and DELETE, but not in bob's protected places.
        for target in ("/protected_area/new.txt", "/%s/new.txt" % prot, quote("/GESCHÜTZT/n.txt"),
                       "/%s/secret.txt" % prot, "/" + doc):
            check_equal(send(srv, "PUT", target, "alice", b"pwned")[0],
                        "HTTP/1.1 401 Unauthorized", "PUT " + target)
            check_equal(send(srv, "DELETE", target, "alice")[0],
                        "HTTP/1.1 401 Unauthorized", "DELETE " + target)
        check_equal(sorted(os.listdir(os.path.join(root, "protected_area"))),
                    ["page.shtml", "secret.txt"], "protected folder")
        check_equal(sorted(os.listdir(os.path.join(root, "geschützt"))), ["x.txt"], "geschützt")
        # The password files stay as they are, under any name.
        for target in ("/private_folder/" + htp, "/private_folder/.HTPASSWD", "/" + users):
            check_equal(send(srv, "PUT", target, "alice", b"alice:x:y\n")[0],
                        "HTTP/1.1 403 Forbidden", "PUT " + target)
            check_equal(send(srv, "DELETE", target, "alice")[0],
                        "HTTP/1.1 403 Forbidden", "DELETE " + target)
        with open(os.path.join(root, "private_folder", ".htpasswd")) as f:
            check_equal(f.read(), password_line("alice", REALM, PASSWORDS["alice"]), ".htpasswd")
        check(os.path.exists(os.path.join(root, "users.htpasswd")), "users.htpasswd deleted")

        # bob may write there, and a short name reaches the same file as the long one.
        check_equal(send(srv, "PUT", "/%s/new.txt" % prot, "bob", b"by bob\n")[0],
                    "HTTP/1.1 201 OK", "PUT by bob")
        with open(os.path.join(root, "protected_area", "new.txt"), "rb") as f:
            check_equal(f.read(), b"by bob\n", "written through the short name")
        check_equal(send(srv, "DELETE", "/%s/new.txt" % prot.lower(), "bob")[0],
                    "HTTP/1.1 200 OK", "DELETE by bob")
        stop_server(srv)
        check_no_unexpected_errors(srv, ALLOWED + [r"^DELETE \S+: Error 200: "])
    finally:
        cleanup(srv)


@case
def includes_meet_the_guards_of_a_request():
    srv = site_server()
    try:
        # Without credentials: nothing protected, no password lines, nothing outside.
        status, body = send(srv, "GET", "/inc/guarded.shtml")
        check_equal(status, "HTTP/1.1 200 OK", "page")
        check_equal(body, b"[][][][][][][ok\n]", "included without credentials")
        # The page's own credentials open what they would open as a request.
        status, body = send(srv, "GET", "/protected_area/page.shtml", "bob")
        check_equal((status, body), ("HTTP/1.1 200 OK", b"[" + SECRET + b"]"), "bob's include")
        status, body = send(srv, "GET", "/inc/guarded.shtml", "alice")
        check_equal(body, b"[][][][][private\n][][ok\n]", "alice's includes")
        stop_server(srv)
        check_no_unexpected_errors(srv, ALLOWED)
    finally:
        cleanup(srv)


def temporaries(root):
    found = []
    for base, _, names in os.walk(root):
        found += [os.path.join(base, n) for n in names if n.startswith(".put-")]
    return found


@case
def an_upload_killed_midway_leaves_nothing():
    srv = site_server()
    sock = None
    try:
        target = "/sub/big.bin"
        head = request("PUT", target, [
            ("Authorization",
             digest_header("alice", REALM, PASSWORDS["alice"], "PUT", target, srv.port)),
            ("Content-Length", "10000000")])
        sock = connect(srv.port, timeout=30)
        sock.sendall(head + b"x" * 65536)
        # The body waits outside the site (an unnamed temporary file) until
        # it is whole; only then is it written out beside its target.
        time.sleep(1)
        check_equal(temporaries(srv.docroot), [], "site files while the body arrives")
        srv.proc.send_signal(signal.SIGKILL)
        srv.proc.wait()
        sock.close()
        sock = None
        check_equal(temporaries(srv.docroot), [], "the killed upload left a file")
        # What a crash while a whole body was written out would leave.
        write_files(srv.docroot, {"sub/.put-9-9.tmp": "left by a crash"})
        name = ".put-9-9.tmp"
        launch(srv)
        check(wait_for_port(srv.port, srv.proc), "restarted server listens")
        check_equal(temporaries(srv.docroot), [], "stale uploads after the restart")
        # One made while the server runs is neither served nor listed.
        write_files(srv.docroot, {"sub/.put-7-7.tmp": "half an upload"})
        check_equal(send(srv, "GET", "/sub/" + name)[0], "HTTP/1.1 403 Forbidden", "stale upload")
        status, body = send(srv, "GET", "/sub/.put-7-7.tmp")
        check_equal(status, "HTTP/1.1 403 Forbidden", "upload temporary")
        status, body = send(srv, "GET", "/sub/")
        check(b"ok.txt" in body and b".put-" not in body, "listing: %r" % body)
        check(not os.path.exists(os.path.join(srv.docroot, "sub", "big.bin")), "half a target")
        stop_server(srv)
        check_no_unexpected_errors(srv, ALLOWED)
    finally:
        if sock is not None:
            sock.close()
        cleanup(srv)


@case
def client_bytes_reach_standard_error_escaped():
    srv = site_server()
    try:
        # A name ending in '+' is refused by the file layer, which says so on
        # stderr. (Windows names hold no control bytes: there the path is
        # refused before it reaches the file layer.)
        status, _ = send(srv, "GET", "/open%0d%0aFAKE%1b[31m+")
        check_equal(status, "HTTP/1.1 404 Not Found", "refused name")
        stop_server(srv)
        with open(srv.stderr_path, "rb") as f:
            err = f.read()
        check(b"\x1b" not in err and b"\rFAKE" not in err and b"\nFAKE" not in err, repr(err))
        if not IS_WINE:
            check(b"Rejecting suspicious path: [" in err, "no rejection line: %r" % err)
            line = err[err.index(b"Rejecting"):].split(b"\n")[0]
            check(line.endswith(b"open\\x0D\\x0AFAKE\\x1B[31m+]"), "line: %r" % line)
    finally:
        cleanup(srv)


if __name__ == "__main__":
    NATIVE = [includes_meet_the_guards_of_a_request, an_upload_killed_midway_leaves_nothing,
              client_bytes_reach_standard_error_escaped]
    # Short names and the folding of non-ASCII case belong to the Windows file system.
    main([short_names_and_case_variants_meet_the_same_rules] + NATIVE if IS_WINE else NATIVE)
