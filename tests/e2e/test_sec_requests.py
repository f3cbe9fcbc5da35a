"""Requests crafted to get past the checks: Content-Length values that are no
plain number, chunked bodies, Digest responses computed for another target,
and administration requests from other sites or through rebound names."""

import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from crvn_testlib import (case, check, check_equal, check_no_unexpected_errors,  # noqa: E402
                          host_path, kill_server, main, raw_request, remove_server_dir,
                          start_server, stop_server, without_date)
from sec_lib import digest_header, password_line, request  # noqa: E402

REALM = "corvane.test"
OLD = b"the previous content\n"


def error_response(status, reason, detail):
    body = ("Error %d: %s\n%s" % (status, reason, detail)).encode()
    return (b"HTTP/1.1 %d %s\r\nContent-Type: text/plain\r\nContent-Length: %d\r\n"
            b"Connection: close\r\n\r\n" % (status, reason.encode(), len(body))) + body


BAD_LENGTH = error_response(400, "Bad Request", "Invalid Content-Length")
NO_LENGTH = error_response(411, "Length Required", "")
NOT_IMPLEMENTED = error_response(501, "Not Implemented", "Transfer-Encoding")
BOTH_FRAMINGS = error_response(400, "Bad Request", "Transfer-Encoding with Content-Length")


def auth(srv, method, uri, password="wonderland", user="alice"):
    return ("Authorization", digest_header(user, REALM, password, method, uri, srv.port))


def guarded_server(extra=()):
    pw_dir = tempfile.mkdtemp(prefix="crvn-req-")
    pw = os.path.join(pw_dir, "put.pw")
    with open(pw, "w") as f:
        f.write(password_line("alice", REALM, "wonderland"))
    files = {"existing.txt": OLD, "victim.txt": "victim\n", "other.txt": "other\n",
             "private/.htpasswd": password_line("alice", REALM, "wonderland"),
             "private/page.html": "private page\n"}
    return start_server(options=[("auth_realm", REALM), ("auth_PUT", host_path(pw))] +
                        list(extra), files=files)


def read(srv, rel):
    with open(os.path.join(srv.docroot, rel), "rb") as f:
        return f.read()


def leftovers(srv):
    return [n for n in os.listdir(srv.docroot) if n.endswith(".tmp")]


ALLOWED = [r"^\S+ \S+: Error (400|411|501|200): "]


@case
def lengths_that_are_no_plain_number_are_refused():
    srv = guarded_server()
    try:
        uri = "/existing.txt"
        for value in ("-1", "abc", "", "0x10", "+5", "5 5", "1e3", "99999999999999999999",
                      "9223372036854775808"):
            raw = raw_request(srv.port, request("PUT", uri, [
                auth(srv, "PUT", uri), ("Content-Length", value)], b"x" * 16))
            check_equal(without_date(raw), BAD_LENGTH, "Content-Length %r" % value)
            check_equal(read(srv, "existing.txt"), OLD, "file after Content-Length %r" % value)
        # Two lengths that disagree, and a bad one on a request without a body.
        raw = raw_request(srv.port, request("PUT", uri, [
            auth(srv, "PUT", uri), ("Content-Length", "3"), ("Content-Length", "5")], b"abcde"))
        check_equal(without_date(raw), BAD_LENGTH, "two Content-Length values")
        check_equal(without_date(raw_request(srv.port, request("GET", "/other.txt",
                                                               [("Content-Length", "-1")]))),
                    BAD_LENGTH, "GET with Content-Length -1")

        # A transfer coding is never read as the body: chunked alone is not
        # supported, another coding is not implemented, and one beside a
        # length makes the framing ambiguous.
        chunked = b"5\r\nhello\r\n0\r\n\r\n"
        length = ("Content-Length", str(len(chunked)))
        for headers, expected in (
                ([("Transfer-Encoding", "chunked")], NO_LENGTH),
                ([("Transfer-Encoding", "gzip")], NOT_IMPLEMENTED),
                ([("Transfer-Encoding", "chunked"), length], BOTH_FRAMINGS),
                ([length, ("transfer-encoding", "gzip, chunked")], BOTH_FRAMINGS),
                ([length, ("Transfer-Encoding", "identity")], BOTH_FRAMINGS)):
            raw = raw_request(srv.port, request("PUT", uri, [auth(srv, "PUT", uri)] + headers, chunked))
            check_equal(without_date(raw), expected, "PUT with %r" % headers)
            check_equal(read(srv, "existing.txt"), OLD, "file after %r" % headers)

        # Plain lengths still work, also one listed twice.
        raw = raw_request(srv.port, request("PUT", uri, [
            auth(srv, "PUT", uri), ("Content-Length", "5, 5")], b"fresh"))
        check_equal(without_date(raw), b"HTTP/1.1 200 OK\r\n\r\n", "plain PUT")
        check_equal(read(srv, "existing.txt"), b"fresh", "replaced content")
        check_equal(leftovers(srv), [], "temporary files")
        stop_server(srv)
        check_no_unexpected_errors(srv, ALLOWED)
    finally:
        kill_server(srv)
        remove_server_dir(srv)


@case
def digest_response_opens_only_its_own_target():
    srv = guarded_server()
    try:
        # Computed for DELETE /other.txt, sent with DELETE /victim.txt.
        raw = raw_request(srv.port, request("DELETE", "/victim.txt",
                                            [auth(srv, "DELETE", "/other.txt")]))
        check(raw.startswith(b"HTTP/1.1 401 Unauthorized\r\n"), raw[:200])
        check_equal(read(srv, "victim.txt"), b"victim\n", "victim after a replayed DELETE")

        page = b"private page\n"
        cases = [
            # (target sent, uri the digest was computed over, served?)
            ("/private/page.html", "/private/page.html", True),
            ("/private/page.html", "/private/other.html", False),
            ("/private/page.html?a=1", "/private/page.html?a=1", True),
            ("/private/page.html?a=1", "/private/page.html", False),
            ("/private/page.html", "/private/page.html?a=1", False),
            ("/private/p%61ge.html", "/private/p%61ge.html", True),
            ("/private/p%61ge.html", "/private/page.html", False),
            ("/private/./page.html", "/private/page.html", False),
        ]
        for target, digest_uri, served in cases:
            raw = raw_request(srv.port, request("GET", target, [auth(srv, "GET", digest_uri)]))
            if served:
                check(raw.startswith(b"HTTP/1.1 200 OK\r\n") and raw.endswith(page),
                      "%s / %s: %r" % (target, digest_uri, raw[:200]))
            else:
                check(raw.startswith(b"HTTP/1.1 401 Unauthorized\r\n"),
                      "%s / %s: %r" % (target, digest_uri, raw[:200]))

        # curl computes its digest over the target with the query.
        r = subprocess.run(["curl", "-s", "-o", "-", "--max-time", "20", "--digest", "-u",
                            "alice:wonderland", srv.url("/private/page.html?x=1&y=2")],
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=60)
        check_equal(r.stdout, page, "curl --digest with a query")
        raw = raw_request(srv.port, request("DELETE", "/victim.txt",
                                            [auth(srv, "DELETE", "/victim.txt")]))
        check_equal(without_date(raw), error_response(200, "OK", ""), "DELETE with its own digest")
        stop_server(srv)
        check_no_unexpected_errors(srv, ALLOWED)
    finally:
        kill_server(srv)
        remove_server_dir(srv)


if __name__ == "__main__":
    main()
