"""Request reading and parsing, error answers and the two log layouts, against
the real server on a loopback port."""

import os
import re
import socket
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from crvn_testlib import (ERROR_LINE, case, check, check_equal, check_no_unexpected_errors,  # noqa: E402
                          connect, kill_server, log_lines, main, raw_request, read_all,
                          read_error_log, remove_server_dir, split_response, start_server,
                          stop_server, without_date)


def error_response(status, reason, detail):
    body = ("Error %d: %s\n%s" % (status, reason, detail)).encode()
    return (b"HTTP/1.1 %d %s\r\nContent-Type: text/plain\r\nContent-Length: %d\r\n"
            b"Connection: close\r\n\r\n" % (status, reason.encode(), len(body))) + body


def with_server(fn, **kw):
    srv = start_server(**kw)
    try:
        fn(srv)
        stop_server(srv)
    finally:
        kill_server(srv)
    return srv


MISSING = "/no-such-file.txt"


@case
def malformed_requests_get_exact_400_and_505():
    cases = [
        (b"get / HTTP/1.1\r\n\r\n", error_response(400, "Bad Request", "Can not parse request: [get]")),
        (b"GET /x HTTP/1.1junk\r\n\r\n", error_response(400, "Bad Request", "Can not parse request: [GET]")),
        (b"GET x HTTP/1.1\r\n\r\n", error_response(400, "Bad Request", "Can not parse request: [GET]")),
        (b"PATCH / HTTP/1.1\r\n\r\n", error_response(400, "Bad Request", "Can not parse request: [PATCH]")),
        (b"GET / HTTP/2.0\r\n\r\n", error_response(505, "HTTP version not supported", "Weird HTTP version")),
        (b"GET / HTTP/1.2\r\nHost: a\r\n\r\n", error_response(505, "HTTP version not supported", "Weird HTTP version")),
        (b"GET / HTTP/0.9\r\n\r\n", error_response(505, "HTTP version not supported", "Weird HTTP version")),
    ]

    def run(srv):
        for request, expected in cases:
            check_equal(without_date(raw_request(srv.port, request)), expected, repr(request))

    srv = with_server(run)
    try:
        # 505 answers are logged as accesses, 400 answers are not.
        access = log_lines(srv.access_log)
        check_equal(len(access), 3, "access lines")
        for line in access:
            check(re.search(r'"GET / HTTP/(2\.0|1\.2|0\.9)" 505 56 - -$', line), line)
        check_no_unexpected_errors(srv, [r"^\S+ \S+: Error 400: Bad Request$",
                                         r"^GET /: Error 505: HTTP version not supported$"])
    finally:
        remove_server_dir(srv)


@case
def header_block_endings_and_header_limit():
    headers = "".join("X-H%d: v%d\r\n" % (i, i) for i in range(1, 64))
    sixty_four = "GET %s HTTP/1.1\r\n%sReferer: kept-64\r\n\r\n" % (MISSING, headers)
    # One line more is refused out loud rather than cut off.
    sixty_five = "GET %s HTTP/1.1\r\n%sReferer: r\r\nContent-Length: 0\r\n\r\n" % (MISSING, headers)

    def run(srv):
        for request in [b"GET %s HTTP/1.1\n\n" % MISSING.encode(),
                        b"GET %s HTTP/1.0\r\nHost: x\n\r\n" % MISSING.encode(),
                        sixty_four.encode()]:
            status, _, _ = split_response(raw_request(srv.port, request))
            check_equal(status, "HTTP/1.1 404 Not Found", repr(request[:40]))
        check_equal(without_date(raw_request(srv.port, sixty_five.encode())), TOO_LARGE,
                    "65 header lines")

    srv = with_server(run)
    try:
        access = log_lines(srv.access_log)
        check_equal(len(access), 3, "access lines")
        check(access[2].endswith(' "kept-64" -'), access[2])
        check(access[1].startswith("127.0.0.1 - - [") and '"GET %s HTTP/1.0" 404 ' % MISSING in access[1],
              access[1])
    finally:
        remove_server_dir(srv)


TOO_LARGE = error_response(431, "Request Header Fields Too Large", "")


@case
def oversized_heads_are_refused_and_unfinished_ones_get_no_answer():
    def run(srv):
        # More than 8192 bytes without a blank line: 431, never silence.
        check_equal(without_date(raw_request(srv.port, b"GET /" + b"a" * 9000 + b" HTTP/1.1\r\n")),
                    TOO_LARGE, "oversized")
        check_equal(without_date(raw_request(srv.port, b"GET /" + b"b" * 8100 + b" HTTP/1.1\r\nX: " +
                                             b"c" * 200)),
                    TOO_LARGE, "8192 bytes without end")
        # A control byte is refused as soon as it arrives, head ended or not.
        check(raw_request(srv.port, b"GET /\x01abc").startswith(b"HTTP/1.1 400 Bad Request\r\n"),
              "control character")
        # A head that never ends before the peer closes gets no answer.
        with connect(srv.port) as s:
            s.sendall(b"GET / HTTP/1.1\r\n")
            s.shutdown(socket.SHUT_WR)
            check_equal(read_all(s), b"", "half request")
        status, _, _ = split_response(raw_request(srv.port, b"GET %s HTTP/1.1\r\n\r\n" % MISSING.encode()))
        check_equal(status, "HTTP/1.1 404 Not Found", "served afterwards")

    srv = with_server(run)
    try:
        check_equal(len(log_lines(srv.access_log)), 1, "access lines")
    finally:
        remove_server_dir(srv)


ACCESS_LINE = re.compile(r'^(\d+\.\d+\.\d+\.\d+) - (\S+) \[(\d{2}/[A-Z][a-z]{2}/\d{4}:\d{2}:\d{2}:\d{2} '
                         r'[+-]\d{4})\] "([^"]*)" (\d{3}) (\d+)( "[^"]*"| -)( "[^"]*"| -)$')


@case
def access_and_error_log_layouts():
    answers = {}

    def run(srv):
        answers["full"] = raw_request(srv.port, b"GET %s HTTP/1.1\r\nReferer: http://ref.example/a\r\n"
                                      b"user-agent: probe/1.0\r\n\r\n" % MISSING.encode())
        answers["bare"] = raw_request(srv.port, b"HEAD %s HTTP/1.0\r\n\r\n" % MISSING.encode())
        # A value the configuration page refuses: a server message.
        body = b"o=max_threads&v=abc"
        raw_request(srv.port, b"POST /admin HTTP/1.0\r\nHost: 127.0.0.1:%d\r\n"
                    b"Content-Type: application/x-www-form-urlencoded\r\n"
                    b"Content-Length: %d\r\n\r\n%s" % (srv.port, len(body), body))

    srv = with_server(run, config_lines=["admin_uri /admin", "admin_open yes"])
    try:
        access = log_lines(srv.access_log)
        check_equal(len(access), 3, "access lines")
        m = ACCESS_LINE.match(access[0])
        check(m is not None, access[0])
        _, headers, body = split_response(answers["full"])
        check_equal(m.groups()[:2], ("127.0.0.1", "-"), "client and user")
        check_equal(m.group(4), "GET %s HTTP/1.1" % MISSING, "request line")
        check_equal((m.group(5), m.group(6)), ("404", headers["content-length"]), "status and bytes")
        check_equal((m.group(7), m.group(8)), (' "http://ref.example/a"', ' "probe/1.0"'), "referrer, agent")
        m = ACCESS_LINE.match(access[1])
        check(m is not None and m.group(4) == "HEAD %s HTTP/1.0" % MISSING, access[1])
        check_equal((m.group(7), m.group(8)), (" -", " -"), "absent referrer and agent")

        errors = read_error_log(srv)
        parsed = [ERROR_LINE.match(line) for line in errors]
        check(all(parsed), "error lines: %r" % errors)
        # A server message: no client, no request part.
        refusal = "max_threads: expecting a whole number from 1 to 10000: [abc]"
        check(any(p.group(2) == "0.0.0.0" and p.group(3) == refusal for p in parsed),
              "refused-value line: %r" % errors)
        # A request message: client address and request.
        check(any(p.group(2) == "127.0.0.1" and p.group(3) == "GET %s: Error 404: Not Found" % MISSING
                  for p in parsed), "request line: %r" % errors)
    finally:
        remove_server_dir(srv)


main()
