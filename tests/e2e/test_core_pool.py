"""Accepting connections: the IP access list and the worker limit."""

import os
import select
import time
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from crvn_testlib import (ERROR_LINE, case, check, check_equal, connect, kill_server,  # noqa: E402
                          main, prepare_server, raw_request, read_all, read_error_log,
                          remove_server_dir, run_program, split_response, start_server,
                          stop_server)

REQUEST = b"GET /no-such-file.txt HTTP/1.1\r\n\r\n"
DENIED = "accept_new_connection: 127.0.0.1 is not allowed to connect"


def served(port):
    status, _, _ = split_response(raw_request(port, REQUEST))
    return status == "HTTP/1.1 404 Not Found"


@case
def access_list_allows_and_denies():
    # (list, client served?)
    cases = [
        ("-0.0.0.0/0", False),
        ("+127.0.0.1", True),
        ("+127.0.0.0/8", True),
        ("+10.0.0.0/8", False),
        ("-0.0.0.0/0,+127.0.0.0/8", True),
        ("+127.0.0.0/8,-0.0.0.0/0", False),
        ("+127.0.0.5/24", False),
    ]
    for acl, allowed in cases:
        srv = start_server(options=[("acl", acl)])
        try:
            check_equal(served(srv.port), allowed, "acl %s" % acl)
            if not allowed:
                check_equal(raw_request(srv.port, REQUEST), b"", "no answer with acl %s" % acl)
            stop_server(srv)
            denials = [line for line in read_error_log(srv) if line.endswith(DENIED)]
            # The start-up probe of the port is a connection too.
            check_equal(len(denials), 0 if allowed else 3, "denial lines for %s" % acl)
            for line in denials:
                m = ERROR_LINE.match(line)
                check(m is not None and m.group(2) == "0.0.0.0", line)
        finally:
            kill_server(srv)
            remove_server_dir(srv)


@case
def malformed_access_list_stops_the_start():
    # Blank after the comma: taken as the flag of the second entry. A list
    # that does not parse would admit everybody: the server must not start.
    acl = "-0.0.0.0/0, +127.0.0.1"
    message = "check_acl: flag must be + or -: [ +127.0.0.1]"
    for where in ("file", "command line"):
        srv = prepare_server(options=[("acl", acl)] if where == "file" else [])
        try:
            args = ("-desktop",) + (("-acl", acl) if where == "command line" else ())
            code, _, err = run_program(args, srv)
            check(code != 0, "%s: exit status %r" % (where, code))
            # One line naming where the list was given, its text and the fault.
            first = err.split("\n")[0]
            check(first.startswith("crvnwebserver: ") and acl in first and
                  first.endswith(message), "%s: stderr %r" % (where, err))
            messages = [ERROR_LINE.match(line).group(3) for line in read_error_log(srv)
                        if ERROR_LINE.match(line)]
            check_equal(messages, [first], where)
        finally:
            kill_server(srv)
            remove_server_dir(srv)


BIG = b"\0" * (32 << 20)
# A file's answer is handed over whole; a page made as it goes (here an
# include of the large file) keeps its worker while the client reads nothing.
BIG_FILES = {"big.bin": BIG, "big.shtml": '<!--#include "big.bin" -->', "small.shtml": "small"}
# Answered by a worker too (a missing file is the connection loop's own).
WORKER_REQUEST = b"GET /small.shtml HTTP/1.1\r\nConnection: close\r\n\r\n"


def busy_first_client(port):
    """A client that asks for a large made page and reads none of it: the
    worker that makes it waits for room in the answer's queue."""
    first = connect(port, timeout=60)
    first.sendall(b"GET /big.shtml HTTP/1.1\r\nConnection: close\r\n\r\n")
    time.sleep(0.5)
    return first


def drain_head(sock):
    data = read_all(sock, timeout=60)
    return data[:data.find(b"\r\n")]


@case
def one_worker_serves_clients_one_after_another():
    srv = start_server(options=[("max_threads", "1")], files=BIG_FILES)
    try:
        first = busy_first_client(srv.port)
        second = connect(srv.port)
        second.sendall(WORKER_REQUEST)
        ready, _, _ = select.select([second], [], [], 1.5)
        check_equal(ready, [], "second client answered while the only worker is busy")
        check(served(srv.port), "the loop answers a missing file meanwhile")
        check_equal(drain_head(first), b"HTTP/1.1 200 OK", "first answer")
        check(read_all(second).endswith(b"\r\n\r\nsmall"), "second answer after the first")
        first.close()
        second.close()
        stop_server(srv)
    finally:
        kill_server(srv)
        remove_server_dir(srv)


@case
def more_workers_serve_clients_side_by_side():
    srv = start_server(options=[("max_threads", "2")], files=BIG_FILES)
    try:
        first = busy_first_client(srv.port)
        second = connect(srv.port)
        second.sendall(WORKER_REQUEST)
        check(read_all(second).endswith(b"\r\n\r\nsmall"), "second answered at once")
        check_equal(drain_head(first), b"HTTP/1.1 200 OK", "first answer")
        first.close()
        second.close()
        stop_server(srv)
    finally:
        kill_server(srv)
        remove_server_dir(srv)


@case
def administration_page_with_one_worker_and_a_full_queue():
    """The only worker prints the option table while the master thread waits
    for room in the full queue: both go on, and the server stops on SIGINT."""
    srv = start_server(options=[("max_threads", "1"), ("admin_uri", "/admin"),
                                ("admin_open", "yes")])
    try:
        admin = connect(srv.port)
        admin.sendall(b"GET /admin HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n")
        time.sleep(0.5)  # the worker takes it and waits for the rest of the head
        # Twenty fill the queue; the master thread waits with the others.
        queued = []
        for _ in range(24):
            c = connect(srv.port, timeout=60)
            c.sendall(b"GET /no-such-file.txt HTTP/1.1\r\nConnection: close\r\n\r\n")
            queued.append(c)
        time.sleep(1.0)
        admin.sendall(b"\r\n")
        page = read_all(admin, timeout=20)
        check(page.startswith(b"HTTP/1.1 200 OK\r\n") and b"<td>ports</td>" in page
              and b"</table></body></html>" in page, "page: %r" % page[-200:])
        for i, c in enumerate(queued):
            check(read_all(c, timeout=30).startswith(b"HTTP/1.1 404 "), "queued client %d" % i)
            c.close()
        admin.close()
        stop_server(srv)
    finally:
        kill_server(srv)
        remove_server_dir(srv)


@case
def stalled_client_holds_no_worker_and_is_dropped_after_thirty_seconds():
    srv = start_server(options=[("max_threads", "1")])
    try:
        started = time.time()
        first = connect(srv.port, timeout=60)
        first.sendall(b"GET /no-such-file.txt HTTP/1.1\r\n")
        time.sleep(0.5)
        # The head under way waits in the connection loop, not in the worker.
        check(served(srv.port), "next client served while the head is incomplete")
        check_equal(read_all(first, timeout=60), b"", "stalled client gets no answer")
        waited = time.time() - started
        check(25 <= waited <= 45, "dropped after %.1fs" % waited)
        first.close()
        stop_server(srv)
    finally:
        kill_server(srv)
        remove_server_dir(srv)


main()
