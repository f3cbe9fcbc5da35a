"""PUT uploads and DELETE behind the auth_PUT password file, against the real
server; failed uploads must leave the file they would replace intact."""

import os
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from crvn_testlib import (case, check, check_equal, check_no_unexpected_errors, connect,  # noqa: E402
                          host_path, kill_server, main, raw_request, read_all,
                          remove_server_dir, start_server, stop_server, without_date)
from sec_lib import digest_header, password_line, request  # noqa: E402

REALM = "corvane.test"
OLD = b"the previous content\n" * 100


def error_response(status, reason, detail):
    body = ("Error %d: %s\n%s" % (status, reason, detail)).encode()
    return (b"HTTP/1.1 %d %s\r\nContent-Type: text/plain\r\nContent-Length: %d\r\n"
            b"Connection: close\r\n\r\n" % (status, reason.encode(), len(body))) + body


def auth(srv, method, uri, password="wonderland"):
    return ("Authorization", digest_header("alice", REALM, password, method, uri, srv.port))


def put(srv, uri, body, extra=(), credentials=True):
    headers = ([auth(srv, "PUT", uri)] if credentials else []) + list(extra)
    if not any(name.lower() == "content-length" for name, _ in extra):
        headers.append(("Content-Length", str(len(body))))
    return raw_request(srv.port, request("PUT", uri, headers, body))


def is_challenge(raw):
    return without_date(raw).startswith(b"HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest ")


def read(srv, rel):
    with open(os.path.join(srv.docroot, rel), "rb") as f:
        return f.read()


def leftovers(srv):
    """Temporary upload files anywhere under the document root."""
    found = []
    for base, _, names in os.walk(srv.docroot):
        found += [os.path.join(base, n) for n in names if n.endswith(".tmp")]
    return found


def upload_server():
    pw_dir = tempfile.mkdtemp(prefix="crvn-put-")
    pw = os.path.join(pw_dir, "put.pw")
    with open(pw, "w") as f:
        f.write(password_line("alice", REALM, "wonderland"))
    return start_server(options=[("auth_realm", REALM), ("auth_PUT", host_path(pw))],
                        files={"existing.txt": OLD, "doomed.txt": "bye\n"})


ALLOWED_ERRORS = [r"^(PUT|DELETE) \S+: Error \d+: ", r"^PUT \S+: (remove|fopen)\("]


@case
def uploads_and_deletes():
    srv = upload_server()
    try:
        check(is_challenge(put(srv, "/new.txt", b"x", credentials=False)), "PUT without credentials")
        check(not os.path.exists(os.path.join(srv.docroot, "new.txt")), "refused PUT wrote a file")
        check(is_challenge(put(srv, "/new.txt", b"x", [
            ("Authorization", digest_header("alice", REALM, "nope", "PUT", "/new.txt", srv.port))],
            credentials=False)), "PUT with a wrong password")

        check_equal(without_date(put(srv, "/new.txt", b"first body\n")),
                    b"HTTP/1.1 201 OK\r\n\r\n", "new file")
        check_equal(read(srv, "new.txt"), b"first body\n", "new file content")
        check_equal(without_date(put(srv, "/new.txt", b"second\n")), b"HTTP/1.1 200 OK\r\n\r\n",
                    "replaced file")
        check_equal(read(srv, "new.txt"), b"second\n", "replaced content")
        check_equal(without_date(put(srv, "/empty.txt", b"")), b"HTTP/1.1 201 OK\r\n\r\n",
                    "empty body")
        check_equal(read(srv, "empty.txt"), b"", "empty file")

        check_equal(without_date(put(srv, "/deep/er/f.txt", b"nested")),
                    b"HTTP/1.1 201 OK\r\n\r\n", "nested")
        check_equal(read(srv, "deep/er/f.txt"), b"nested", "nested content")
        # A trailing slash makes directories only and reads no body.
        raw = raw_request(srv.port, request("PUT", "/made/here/",
                                            [auth(srv, "PUT", "/made/here/")]))
        check_equal(without_date(raw), b"HTTP/1.1 201 OK\r\n\r\n", "directory PUT")
        check(os.path.isdir(os.path.join(srv.docroot, "made", "here")), "directories made")

        check_equal(without_date(put(srv, "/existing.txt", b"abc", [("Range", "bytes=0-2")])),
                    error_response(501, "Not Implemented",
                                   "Range support for PUT requests is not implemented"), "Range")
        check_equal(without_date(put(srv, "/sub/.htpasswd", b"alice:x:y\n")),
                    error_response(403, "Forbidden", "Access Forbidden"), ".htpasswd")
        check(not os.path.exists(os.path.join(srv.docroot, "sub")), ".htpasswd PUT made a directory")

        # curl with digest credentials uploads a file.
        src = os.path.join(srv.dir, "upload.bin")
        payload = os.urandom(300000)
        with open(src, "wb") as f:
            f.write(payload)
        r = subprocess.run(["curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time",
                            "30", "--digest", "-u", "alice:wonderland", "-T", src,
                            srv.url("/up/load.bin")], stdout=subprocess.PIPE, timeout=60)
        check_equal(r.stdout, b"201", "curl -T --digest")
        check_equal(read(srv, "up/load.bin"), payload, "uploaded bytes")

        raw = raw_request(srv.port, request("DELETE", "/doomed.txt"))
        check(is_challenge(raw), "DELETE without credentials: %r" % raw[:100])
        check(os.path.exists(os.path.join(srv.docroot, "doomed.txt")), "refused DELETE removed")
        raw = raw_request(srv.port, request("DELETE", "/doomed.txt",
                                            [auth(srv, "DELETE", "/doomed.txt")]))
        # "Error 200: OK" is the body a deletion gets.
        check_equal(without_date(raw), error_response(200, "OK", ""), "DELETE")
        check(not os.path.exists(os.path.join(srv.docroot, "doomed.txt")), "file still there")
        raw = raw_request(srv.port, request("DELETE", "/doomed.txt",
                                            [auth(srv, "DELETE", "/doomed.txt")]))
        # Deleting what is not there is a missing file, not a failure.
        check_equal(without_date(raw), error_response(404, "Not Found", "File not found"),
                    "DELETE of a missing file")
        check_equal(leftovers(srv), [], "temporary files")
        stop_server(srv)
        check_no_unexpected_errors(srv, ALLOWED_ERRORS)
    finally:
        kill_server(srv)
        remove_server_dir(srv)


@case
def failed_uploads_keep_the_previous_file():
    srv = upload_server()
    try:
        # No Content-Length, and a refused expectation: the old bytes stay.
        raw = raw_request(srv.port, request("PUT", "/existing.txt",
                                            [auth(srv, "PUT", "/existing.txt")],
                                            b"short"))
        check_equal(without_date(raw), error_response(411, "Length Required", ""),
                    "no Content-Length")
        check_equal(read(srv, "existing.txt"), OLD, "after 411")
        check_equal(without_date(put(srv, "/existing.txt", b"new", [("Expect", "magic")])),
                    error_response(417, "Expectation Failed", ""), "Expect")
        check_equal(read(srv, "existing.txt"), OLD, "after 417")

        # The client promises more than it sends and goes away.
        s = connect(srv.port)
        s.sendall(request("PUT", "/existing.txt", [auth(srv, "PUT", "/existing.txt"),
                                                   ("Content-Length", "1000000")], b"x" * 5000))
        time.sleep(0.3)
        s.shutdown(socket.SHUT_WR)
        answer = read_all(s)
        s.close()
        check(answer.startswith(b"HTTP/1.1 577 Internal Server Error\r\n"), answer[:200])
        check_equal(read(srv, "existing.txt"), OLD, "after a cut-off body")

        # With 100-continue the interim line comes first, then the upload succeeds.
        raw = put(srv, "/existing.txt", b"replaced", [("Expect", "100-continue")])
        interim = b"HTTP/1.1 100 Continue\r\n\r\n"
        check(raw.startswith(interim), raw[:100])
        check_equal(without_date(raw[len(interim):]), b"HTTP/1.1 200 OK\r\n\r\n", "100-continue")
        check_equal(read(srv, "existing.txt"), b"replaced", "after a complete upload")
        check_equal(leftovers(srv), [], "temporary files")
        stop_server(srv)
        check_no_unexpected_errors(srv, ALLOWED_ERRORS)
    finally:
        kill_server(srv)
        remove_server_dir(srv)


@case
def put_and_delete_need_auth_put():
    # No password file guards the path, yet without auth_PUT both are refused.
    srv = start_server(options=[("auth_realm", REALM)], files={"f.txt": "keep\n"})
    try:
        for method in ("PUT", "DELETE"):
            raw = raw_request(srv.port, request(method, "/f.txt", [
                auth(srv, method, "/f.txt"), ("Content-Length", "3")], b"abc"))
            check(is_challenge(raw), "%s: %r" % (method, raw[:100]))
        check_equal(read(srv, "f.txt"), b"keep\n", "file untouched")
        stop_server(srv)
        check_no_unexpected_errors(srv)
    finally:
        kill_server(srv)
        remove_server_dir(srv)


if __name__ == "__main__":
    main()
