"""Path mapping as an attacker tries it: dot segments in every spelling,
aliases that are prefixes of other names, protect reached by other spellings of
its URI, and PUT, DELETE and SSI includes aimed outside the root."""

import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from crvn_testlib import (IS_WINE, case, check, check_equal, check_no_unexpected_errors,  # noqa: E402
                          host_path, kill_server, main, raw_request, remove_server_dir,
                          start_server, stop_server, write_files)
from sec_lib import digest_header, password_line, request  # noqa: E402

REALM = "corvane.test"
SEP = "\\" if IS_WINE else "/"
# 404 answers are logged; nothing else may be.
ALLOWED = [r"^\S+ .*: Error (404|401): "]


def status_and_body(raw):
    head, _, body = raw.partition(b"\r\n\r\n")
    return head.split(b"\r\n")[0].decode("latin-1"), body


def site():
    """A directory holding the document root, two alias targets, a sibling of
    one of them and files beside them that no URI may reach."""
    base = tempfile.mkdtemp(prefix="crvn-paths-")
    write_files(base, {
        "secret.txt": "OUTSIDE\n",
        "victim.txt": "keep me\n",
        "a/ina.txt": "in a\n",
        "a-secret/x.txt": "sibling of a\n",
        "b/inb.txt": "in b\n",
        "pw/put.pw": password_line("alice", REALM, "wonderland"),
        "pw/protect.pw": password_line("bob", REALM, "builder"),
    })
    return base


def start(base, extra=()):
    options = [("auth_realm", REALM),
               ("aliases", "/a=%s,/b=%s%s" % (host_path(os.path.join(base, "a")),
                                              host_path(os.path.join(base, "b")), SEP)),
               ("protect", "/prot=" + host_path(os.path.join(base, "pw", "protect.pw"))),
               ("auth_PUT", host_path(os.path.join(base, "pw", "put.pw"))),
               ("ssi_ext", ".shtml")] + list(extra)
    files = {"root.txt": "root\n", "prot/p.txt": "protected\n", "protx/a.txt": "open\n",
             "page.shtml": '[<!--#include virtual="/../secret.txt" -->]'
                           '[<!--#include virtual="/b/../../secret.txt" -->]'
                           '[<!--#include virtual="/b/inb.txt" -->]'}
    return start_server(options=options, files=files)


def get(srv, target):
    return status_and_body(raw_request(srv.port, request("GET", target)))


@case
def no_uri_leaves_the_root_or_an_alias():
    base = site()
    srv = start(base)
    try:
        outside = [
            "/b../secret.txt", "/b%2e%2e/secret.txt", "/b%2E%2E/secret.txt", "/b/../secret.txt",
            "/b/%2e%2e/secret.txt", "/b/..%2fsecret.txt", "/b/..%2f..%2fsecret.txt",
            "/a/../secret.txt", "/../secret.txt", "/%2e%2e/secret.txt", "/..%2fsecret.txt",
            "/b\\..\\secret.txt", "/b%5c..%5csecret.txt", "/b%5c%2e%2e%5csecret.txt",
            "/b/..\\..\\secret.txt", "/a-secret/x.txt", "/a-secret%2fx.txt",
        ]
        for target in outside:
            status, body = get(srv, target)
            check(b"OUTSIDE" not in body and b"sibling" not in body,
                  "%s reached a file outside: %s %r" % (target, status, body))
            check_equal(status, "HTTP/1.1 404 Not Found", target)
        for target, want in (("/a/ina.txt", b"in a\n"), ("/b/inb.txt", b"in b\n"),
                             ("/b/./inb.txt", b"in b\n"), ("/a/../root.txt", b"root\n"),
                             ("/b\\inb.txt", b"in b\n"), ("/b%5cinb.txt", b"in b\n"),
                             ("/x/%2e%2e/a/ina.txt", b"in a\n")):
            check_equal(get(srv, target), ("HTTP/1.1 200 OK", want), target)

        # SSI includes are mapped as requests are.
        status, body = get(srv, "/page.shtml")
        check_equal(body, b"[][][in b\n]", "included text")
        stop_server(srv)
        check_no_unexpected_errors(srv, ALLOWED + [r"Cannot open SSI #include"])
    finally:
        kill_server(srv)
        remove_server_dir(srv)


@case
def protect_holds_for_every_spelling():
    base = site()
    srv = start(base)
    try:
        guarded = ["/prot/p.txt", "/./prot/p.txt", "/../prot/p.txt", "//prot/p.txt",
                   "/%2e/prot/p.txt", "/prot%2fp.txt", "/prot/./p.txt", "/x/../prot/p.txt",
                   "/prot\\p.txt", "/prot%5cp.txt", "/prot", "/prot/"]
        if IS_WINE:
            # One file answers to other spellings on Windows.
            guarded += ["/PROT/p.txt", "/Prot/P.TXT"]
        for target in guarded:
            status, body = get(srv, target)
            check(body != b"protected\n", "%s served the protected file" % target)
            check_equal(status, "HTTP/1.1 401 Unauthorized", target)
        if IS_WINE:
            for target in ("/prot./p.txt", "/prot%20/p.txt", "/prot::$DATA/p.txt",
                           "/prot:x/p.txt", "/prot/p.txt.", "/prot/p.txt%20"):
                status, body = get(srv, target)
                check(body != b"protected\n", "%s served the protected file" % target)
        # A name that only begins like the key is not below it.
        check_equal(get(srv, "/protx/a.txt"), ("HTTP/1.1 200 OK", b"open\n"), "/protx")
        uri = "/prot/p.txt"
        raw = raw_request(srv.port, request("GET", uri, [
            ("Authorization", digest_header("bob", REALM, "builder", "GET", uri, srv.port))]))
        check_equal(status_and_body(raw), ("HTTP/1.1 200 OK", b"protected\n"), "credentials")
        stop_server(srv)
        check_no_unexpected_errors(srv, ALLOWED)
    finally:
        kill_server(srv)
        remove_server_dir(srv)


@case
def put_and_delete_stay_inside():
    base = site()
    srv = start(base)

    def send(method, uri, body=b""):
        headers = [("Authorization",
                    digest_header("alice", REALM, "wonderland", method, uri, srv.port))]
        if method == "PUT":
            headers.append(("Content-Length", str(len(body))))
        return status_and_body(raw_request(srv.port, request(method, uri, headers, body)))

    try:
        for uri in ("/b../victim.txt", "/b%2e%2e/victim.txt", "/b/../../victim.txt",
                    "/b%5c..%5c..%5cvictim.txt"):
            send("PUT", uri, b"pwned")
            send("DELETE", uri)
            with open(os.path.join(base, "victim.txt"), "rb") as f:
                check_equal(f.read(), b"keep me\n", "victim after PUT and DELETE of " + uri)
        check_equal(sorted(os.listdir(base)),
                    ["a", "a-secret", "b", "pw", "secret.txt", "victim.txt"], "site directory")
        check_equal(sorted(os.listdir(os.path.join(base, "b"))), ["inb.txt"], "alias directory")
        # Inside, both still work.
        check_equal(send("PUT", "/b/new.txt", b"fresh")[0], "HTTP/1.1 201 OK", "PUT in alias")
        check_equal(send("DELETE", "/b/new.txt")[0], "HTTP/1.1 200 OK", "DELETE in alias")
        stop_server(srv)
        check_no_unexpected_errors(srv, ALLOWED + [r"^(PUT|DELETE) \S+: Error (200|500): "])
    finally:
        kill_server(srv)
        remove_server_dir(srv)


if __name__ == "__main__":
    main()
