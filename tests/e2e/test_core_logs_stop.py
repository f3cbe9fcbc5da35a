"""Logs and stopping: the error log is on disk while the server runs, control
bytes from a request reach neither log raw (one event, one line), and a stop
after browsing ends at once instead of waiting out idle workers."""
import os
import re
import signal
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import crvn_testlib as lib
from crvn_testlib import case, check, check_equal

# A stop request must be done with well before idle_time (10 s) runs out.
STOP_LIMIT = 2.0


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


@case
def error_line_written_as_it_happens():
    srv = lib.start_server(files={"a.txt": "a"})
    try:
        resp = lib.raw_request(srv.port, b"GET /missing.txt HTTP/1.1\r\n\r\n")
        check(resp.startswith(b"HTTP/1.1 404 "), resp)
        # The server still runs: the line must already be in the file.
        data = read_bytes(srv.error_log)
        lines = data.replace(b"\r\n", b"\n").split(b"\n")
        check_equal(lines[-1], b"", "error log ends with a line end")
        check(re.fullmatch(rb"\[\d{10}\] \[error\] \[client 127\.0\.0\.1\] GET /missing\.txt: "
                           rb"Error 404: Not Found", lines[-2]) is not None, data)
        check(b"" not in lines[:-1], "no empty line in %r" % data)
    finally:
        lib.stop_server(srv)
        lib.remove_server_dir(srv)


@case
def control_bytes_escaped_in_both_logs():
    srv = lib.start_server(files={"a.txt": "a"})
    try:
        forged = (b"GET /x%0D%0A[0000000000]%20[error]%20[client%206.6.6.6]%20forged%1B%7F%09 HTTP/1.1"
                  b"\r\nUser-Agent: agent\r\n\r\n")
        resp = lib.raw_request(srv.port, forged)
        check(resp.startswith(b"HTTP/1.1 404 "), resp)
        lib.stop_server(srv)
        shown = rb"/x\x0D\x0A[0000000000] [error] [client 6.6.6.6] forged\x1B\x7F\x09"
        errors = read_bytes(srv.error_log).replace(b"\r\n", b"\n")
        check_equal(errors.count(b"\n"), 1, "error log lines")
        check(shown + b": Error 404: Not Found\n" in errors, errors)
        access = read_bytes(srv.access_log).replace(b"\r\n", b"\n")
        check_equal(access.count(b"\n"), 1, "access log lines")
        check(b'"GET ' + shown + b' HTTP/1.1" 404 ' in access and
              access.endswith(b' - "agent"\n'), access)
    finally:
        lib.kill_server(srv)
        lib.remove_server_dir(srv)


def timed_stop(srv):
    started = time.time()
    code = lib.stop_server(srv, expect_exit=None)
    return code, time.time() - started


@case
def stop_after_browsing_is_prompt():
    srv = lib.start_server(files={"a.txt": "a" * 100}, options=[("idle_time", "10")])
    try:
        # Several workers, all idle once the requests are answered.
        results = []

        def fetch():
            results.append(lib.raw_request(srv.port, b"GET /a.txt HTTP/1.0\r\n\r\n"))
        threads = [threading.Thread(target=fetch) for _ in range(6)]
        for th in threads:
            th.start()
        for th in threads:
            th.join()
        check(all(r.endswith(b"a" * 100) for r in results), results)
        code, took = timed_stop(srv)
        check_equal(code, 0, "exit status")
        check(took < STOP_LIMIT, "stop took %.2f s" % took)
    finally:
        lib.kill_server(srv)
        lib.remove_server_dir(srv)


@case
def request_under_way_finishes_at_stop():
    srv = lib.start_server(files={"a.txt": "abc"}, options=[("idle_time", "10")])
    try:
        # Once a request has been answered the accept loop is surely running.
        lib.raw_request(srv.port, b"GET /a.txt HTTP/1.0\r\n\r\n")
        with lib.connect(srv.port) as s:
            s.sendall(b"GET /a.txt HTTP/1.1\r\n")
            time.sleep(0.5)  # taken by a worker, which now waits for the rest
            srv.proc.send_signal(signal.SIGINT)
            time.sleep(0.5)
            s.sendall(b"\r\n")
            resp = lib.read_all(s)
        check(resp.startswith(b"HTTP/1.1 200 OK\r\n") and resp.endswith(b"\r\n\r\nabc"), resp)
        code, took = timed_stop(srv)
        check_equal(code, 0, "exit status")
        check(took < STOP_LIMIT, "stop took %.2f s after the request" % took)
    finally:
        lib.kill_server(srv)
        lib.remove_server_dir(srv)


if __name__ == "__main__":
    lib.main()
