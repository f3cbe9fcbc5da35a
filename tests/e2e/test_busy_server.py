"""A server whose workers are busy or whose clients misbehave keeps its loop
running: a full queue stops nobody's time-out, an unread body is discarded
by the loop within bounds, running out of descriptors neither spins nor goes
unlogged, kept-open connections follow a reloaded configuration, a refused
reload changes nothing, a long keep_alive_timeout is honoured and TLS
connections end with close_notify."""

import os
import resource
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import crvn_testlib as t  # noqa: E402
from crvn_testlib import case, check, check_equal  # noqa: E402

PAGE = b"<html>busy</html>\n"
BIG = b"\0" * (32 << 20)
FILES = {"index.html": PAGE, "secret.txt": "secret\n", "big.bin": BIG}


def start(options, files=FILES, config_lines=None):
    return t.start_kept_open_server(options, files, config_lines)


def finish(srv):
    """Stops the server (a clean exit: no sanitizer report either) and
    removes its folder."""
    try:
        t.stop_server(srv)
    finally:
        t.kill_server(srv)
        t.remove_server_dir(srv)


def closed_by_server(sock, timeout):
    sock.settimeout(timeout)
    try:
        return sock.recv(1) == b""
    except ConnectionResetError:
        return True
    except socket.timeout:
        return False


def non_reader(port):
    """A client that asks for the big file and reads none of it: the only
    worker stays busy writing."""
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 8192)
    s.connect(("127.0.0.1", port))
    s.sendall(b"GET /big.bin HTTP/1.1\r\nConnection: close\r\n\r\n")
    time.sleep(0.5)
    return s


@case
def full_queue_stops_no_time_out():
    srv = start([("max_threads", "1"), ("keep_alive_timeout", "2")])
    waiting = []
    try:
        kept = t.connect(srv.port)
        kept.sendall(b"GET /index.html HTTP/1.1\r\n\r\n")
        check_equal(t.read_response(kept), (b"HTTP/1.1 200 OK", PAGE), "first answer")
        answered = time.time()
        busy = non_reader(srv.port)
        # Twenty fill the queue; the next complete heads find it full.
        for _ in range(25):
            s = t.connect(srv.port, timeout=60)
            s.sendall(b"GET /index.html HTTP/1.1\r\nConnection: close\r\n\r\n")
            waiting.append(s)
        check(closed_by_server(kept, 6), "kept-open connection outlived its 2 s while the queue was full")
        took = time.time() - answered
        check(took < 5, "idle connection closed after %.1f s" % took)
        # A slot freed: the held heads are served in turn.
        busy.close()
        for i, s in enumerate(waiting):
            check_equal(t.read_response(s, timeout=30), (b"HTTP/1.1 200 OK", PAGE), "held %d" % i)
    finally:
        for s in waiting:
            s.close()
        finish(srv)


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


@case
def out_of_descriptors_neither_spins_nor_goes_unlogged():
    if t.IS_WINE:
        return
    srv = t.prepare_server(options=[("keep_alive", "yes")], files=FILES)
    limit = 40
    with open(srv.stdout_path, "wb") as out, open(srv.stderr_path, "wb") as err:
        srv.proc = subprocess.Popen(
            [srv.program, "-desktop"], cwd=srv.dir, stdin=subprocess.DEVNULL, stdout=out,
            stderr=err, env=t.program_env(),
            preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (limit, limit)))
    flood = []
    try:
        check(t.wait_for_port(srv.port, srv.proc), "server did not listen")
        for _ in range(2 * limit):
            s = socket.create_connection(("127.0.0.1", srv.port), timeout=10)
            s.sendall(b"G")
            flood.append(s)
        time.sleep(1)
        before = cpu_seconds(srv.proc.pid)
        time.sleep(4)
        used = cpu_seconds(srv.proc.pid) - before
        check(used < 0.5, "%.2f s of CPU in 4 s while out of descriptors" % used)
        paused = [line for line in t.read_error_log(srv) if "accepting paused" in line]
        check_equal(len(paused), 1, "lines about the episode")
        check("Too many open files" in paused[0], paused[0])
        for s in flood:
            s.close()
        flood = []
        # It recovers by itself.
        def served():
            try:
                return t.raw_request(srv.port, b"GET /index.html HTTP/1.0\r\n\r\n",
                                     timeout=5).endswith(PAGE)
            except OSError:
                return False
        check(t.wait_until(served, timeout=10), "not served after the flood ended")
    finally:
        for s in flood:
            s.close()
        finish(srv)


def rewrite_config(srv, options, port=None):
    """The whole file replaced at once, the test's defaults first."""
    path = os.path.join(srv.dir, "crvnwebserver.conf")
    t.write_config(path + ".new", [("error_log", t.host_path(srv.error_log)),
                                   ("ports", "127.0.0.1:%d" % (port or srv.port)),
                                   ("idle_time", "1"),
                                   ("keep_alive", "yes"), ("keep_alive_timeout", "30")] + options)
    os.replace(path + ".new", path)


def fetch(sock, path):
    sock.sendall(b"GET %s HTTP/1.1\r\n\r\n" % path)
    return t.read_response(sock)


@case
def kept_open_connections_follow_a_reload():
    if t.IS_WINE:
        return  # SIGHUP; the service test reloads under wine
    second = "second"
    files = dict(FILES, **{second + "/index.html": "second root\n"})
    srv = start([("keep_alive_timeout", "30")], files=files)
    try:
        kept = t.connect(srv.port)
        check_equal(fetch(kept, b"/index.html"), (b"HTTP/1.1 200 OK", PAGE), "before")
        rewrite_config(srv, [("root", t.host_path(os.path.join(srv.docroot, second)))])
        srv.proc.send_signal(signal.SIGHUP)
        check(t.wait_until(lambda: t.raw_request(srv.port, b"GET / HTTP/1.0\r\n\r\n")
                           .endswith(b"second root\n")), "reload not applied")
        check_equal(fetch(kept, b"/index.html"), (b"HTTP/1.1 200 OK", b"second root\n"),
                    "the same connection after the reload")
        # An access list that shuts the client out closes its kept-open
        # connection at its next request, without an answer.
        rewrite_config(srv, [("root", t.host_path(srv.docroot)), ("acl", "-0.0.0.0/0")])
        srv.proc.send_signal(signal.SIGHUP)
        check(t.wait_until(lambda: any("is not allowed to connect" in line
                                       for line in t.read_error_log(srv)) or
                           t.raw_request(srv.port, b"GET / HTTP/1.0\r\n\r\n") == b""),
              "access list not applied")
        check_equal(fetch(kept, b"/index.html"), None, "kept-open connection after the acl")
        kept.close()
    finally:
        finish(srv)


def thread_count(pid):
    return len(os.listdir("/proc/%d/task" % pid))


@case
def serving_loops_follow_the_option():
    """Each connection loop is a thread of its own: a reload to a larger
    count starts loops, one to a smaller count retires the extra ones once
    their connections are done (kept-open idle ones are closed; which loop
    took which connection is the system's choice)."""
    if t.IS_WINE:
        return  # SIGHUP and /proc
    srv = start([("serving_loops", "1")])
    try:
        root = ("root", t.host_path(srv.docroot))
        base = thread_count(srv.proc.pid)
        rewrite_config(srv, [root, ("serving_loops", "4")])
        srv.proc.send_signal(signal.SIGHUP)
        check(t.wait_until(lambda: thread_count(srv.proc.pid) == base + 3),
              "threads after the reload to 4 loops: %d, before %d"
              % (thread_count(srv.proc.pid), base))
        kept = []
        for _ in range(16):
            s = t.connect(srv.port)
            check_equal(fetch(s, b"/index.html"), (b"HTTP/1.1 200 OK", PAGE), "with 4 loops")
            kept.append(s)
        rewrite_config(srv, [root, ("serving_loops", "1")])
        srv.proc.send_signal(signal.SIGHUP)
        check(t.wait_until(lambda: thread_count(srv.proc.pid) == base),
              "threads after the reload to 1 loop: %d" % thread_count(srv.proc.pid))
        for s in kept:
            s.close()
        check(t.raw_request(srv.port, b"GET /index.html HTTP/1.0\r\n\r\n").endswith(PAGE),
              "served by the one loop left")
    finally:
        finish(srv)


def listens(port):
    try:
        socket.create_connection(("127.0.0.1", port), timeout=2).close()
        return True
    except OSError:
        return False


@case
def refused_reload_changes_nothing():
    if t.IS_WINE:
        return  # SIGHUP; the service test reloads under wine
    srv = start([])
    new_port = t.free_port()
    log_dir = os.path.join(srv.dir, "logs")
    try:
        # A new port opens fine; the access log's folder is missing.
        rewrite_config(srv, [("root", t.host_path(srv.docroot)),
                             ("access_log", t.host_path(os.path.join(log_dir, "access.log")))],
                       port=new_port)
        srv.proc.send_signal(signal.SIGHUP)
        check(t.wait_until(lambda: any("reload refused: " in line and "access.log" in line
                                       for line in t.read_error_log(srv))),
              "refusal not logged: %r" % t.read_error_log(srv))
        check(listens(srv.port), "old port closed by a refused reload")
        check(not listens(new_port), "new port opened by a refused reload")
        # The same file again once the folder exists: applied whole.
        os.makedirs(log_dir)
        srv.proc.send_signal(signal.SIGHUP)
        check(t.wait_until(lambda: listens(new_port)), "repeated reload not applied")
        check(t.wait_until(lambda: not listens(srv.port)), "old port still open")
        check(t.raw_request(new_port, b"GET /index.html HTTP/1.0\r\n\r\n").endswith(PAGE),
              "new port")
        check(t.wait_until(lambda: os.path.exists(os.path.join(log_dir, "access.log"))),
              "new access log")
    finally:
        finish(srv)


@case
def tls_answers_end_with_close_notify():
    from test_tls import make_pems
    srv = t.prepare_server(files={"dir/a.txt": "a\n"}, default_options=False)
    tls_port = t.free_port()
    t.write_config(os.path.join(srv.dir, "crvnwebserver.conf"),
                   [("error_log", t.host_path(srv.error_log)), ("root", t.host_path(srv.docroot)),
                    ("ssl_cert", t.host_path(os.path.join(srv.dir, "server.pem"))),
                    ("ports", "127.0.0.1:%ds" % tls_port)])
    make_pems(srv.dir)
    if t.IS_WINE:
        # The OpenSSL pair the installer ships goes beside the program.
        from test_tls_windows_libraries import LIBRARIES, library_dir
        script, dlls, _ = LIBRARIES[0]
        for name in dlls:
            shutil.copy(os.path.join(library_dir(script), name), srv.dir)
    t.launch(srv)
    try:
        check(t.wait_for_port(tls_port, srv.proc), "server did not listen: %s" % srv.stderr())
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
        ctx.check_hostname = False
        ctx.verify_mode = ssl.CERT_NONE
        # A listing's end is the connection's end: only close_notify tells
        # the client it has the whole answer (a bare close raises SSLEOFError).
        with ctx.wrap_socket(socket.create_connection(("127.0.0.1", tls_port), timeout=10),
                             suppress_ragged_eofs=False) as s:
            s.sendall(b"GET /dir/ HTTP/1.1\r\n\r\n")
            data = t.read_all(s)
        check(data.startswith(b"HTTP/1.1 200 OK\r\n") and b"a.txt" in data, data[:200])
    finally:
        finish(srv)


@case
def keep_alive_timeout_above_thirty_seconds_is_honoured():
    srv = start([("keep_alive_timeout", "45")])
    try:
        kept = t.connect(srv.port)
        check_equal(fetch(kept, b"/index.html"), (b"HTTP/1.1 200 OK", PAGE), "first answer")
        answered = time.time()
        check(not closed_by_server(kept, 38), "closed before 38 s of a 45 s keep_alive_timeout")
        check_equal(fetch(kept, b"/index.html"), (b"HTTP/1.1 200 OK", PAGE), "after 38 s")
        answered = time.time()
        check(closed_by_server(kept, 52), "still open after 52 s")
        took = time.time() - answered
        check(44 <= took <= 48, "closed after %.1f s idle" % took)
        kept.close()
    finally:
        finish(srv)


@case
def unread_bodies_are_discarded_by_the_loop():
    srv = start([("max_threads", "1"), ("keep_alive_timeout", "30")])
    trickling = []
    try:
        # Bodies the answer does not read, trickled a byte a second: the only
        # worker must not wait for them.
        for _ in range(2):
            s = t.connect(srv.port, timeout=30)
            s.sendall(b"GET /index.html HTTP/1.1\r\nContent-Length: 1000000\r\n\r\nx")
            check_equal(t.read_response(s), (b"HTTP/1.1 200 OK", PAGE), "trickler's answer")
            trickling.append(s)
        for _ in range(3):
            for s in trickling:
                s.sendall(b"x")
            started = time.time()
            answer = t.raw_request(srv.port, b"GET /index.html HTTP/1.0\r\n\r\n", timeout=30)
            took = time.time() - started
            check(answer.endswith(PAGE) and took < 1, "normal client waited %.1f s" % took)
            time.sleep(1)
        # A body sent whole after its answer is dropped and the connection
        # carries the next request.
        s = t.connect(srv.port)
        s.sendall(b"GET /index.html HTTP/1.1\r\nContent-Length: 200000\r\n\r\n")
        check_equal(t.read_response(s), (b"HTTP/1.1 200 OK", PAGE), "first answer")
        s.sendall(b"y" * 200000 + b"GET /secret.txt HTTP/1.1\r\n\r\n")
        check_equal(t.read_response(s), (b"HTTP/1.1 200 OK", b"secret\n"), "after the body")
        s.close()
    finally:
        for s in trickling:
            s.close()
        finish(srv)


@case
def slow_reader_of_an_answer_holds_no_worker_and_is_given_up():
    if t.IS_WINE:
        # The send buffer wine reports is not what the host holds in flight:
        # the bytes surely taken, and so the rule's cut, are out of reach of
        # the test's time there.
        return
    srv = start([("max_threads", "1")])
    try:
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        s.connect(("127.0.0.1", srv.port))
        s.sendall(b"GET /big.bin HTTP/1.1\r\nConnection: close\r\n\r\n")
        started = time.time()
        s.settimeout(10)
        # The only worker hands the file over and is free at once: another
        # client is served while the slow one has most of its answer ahead.
        other = t.connect(srv.port)
        other.sendall(b"GET /secret.txt HTTP/1.1\r\n\r\n")
        check_equal(t.read_response(other), (b"HTTP/1.1 200 OK", b"secret\n"), "other client")
        other.close()
        check(time.time() - started < 5, "the other client waited for the slow one")
        # About 1 KB a second, always a little: no single wait runs out, the
        # overall pace does.
        ended = False
        while time.time() - started < 90:
            try:
                if not s.recv(256):
                    ended = True
                    break
            except socket.timeout:
                continue
            except ConnectionError:
                ended = True
                break
            time.sleep(0.25)
        took = time.time() - started
        s.close()
        check(ended and 25 <= took <= 60, "a slow reader kept its answer %.1f s" % took)
    finally:
        finish(srv)


ECHO_CGI = ("#!/bin/sh\nbody=$(head -c \"$CONTENT_LENGTH\")\n"
            "printf 'Content-Type: text/plain\\r\\nContent-Length: %d\\r\\n\\r\\n%s'"
            " ${#body} \"$body\"\n")


@case
def slow_bodies_hold_no_worker():
    """The loop gathers a body the client is still sending (in memory, or in
    a temporary file when large) before the only worker runs the program."""
    if t.IS_WINE:
        return  # the script needs a POSIX shell
    srv = start([("max_threads", "1")], files=dict(FILES, **{"echo.cgi": ECHO_CGI}))
    slow = []
    try:
        for size in (20, 100000):
            s = t.connect(srv.port)
            s.sendall(b"POST /echo.cgi HTTP/1.1\r\nContent-Length: %d\r\n"
                      b"Expect: 100-continue\r\n\r\n" % size)
            s.settimeout(10)
            check_equal(s.recv(100), b"HTTP/1.1 100 Continue\r\n\r\n", "interim answer")
            s.sendall(b"x" * 5)
            slow.append((s, size))
        time.sleep(0.5)
        other = t.connect(srv.port)
        other.sendall(b"GET /secret.txt HTTP/1.1\r\n\r\n")
        check_equal(t.read_response(other, timeout=3), (b"HTTP/1.1 200 OK", b"secret\n"),
                    "a client while two bodies trickle")
        other.close()
        for s, size in slow:
            s.sendall(b"y" * (size - 5))
            check_equal(t.read_response(s, timeout=20),
                        (b"HTTP/1.1 200 OK", b"x" * 5 + b"y" * (size - 5)), "echoed body")
    finally:
        for s, _ in slow:
            s.close()
        finish(srv)


@case
def stop_is_not_held_by_slow_bodies_or_unread_answers():
    if t.IS_WINE:
        return  # the CGI is a shell script
    srv = start([("max_threads", "4")], files=dict(FILES, **{"echo.cgi": ECHO_CGI}))
    os.chmod(os.path.join(srv.docroot, "echo.cgi"), 0o755)
    clients = []
    try:
        for _ in range(2):
            clients.append(non_reader(srv.port))
            s = t.connect(srv.port, timeout=60)
            s.sendall(b"POST /echo.cgi HTTP/1.1\r\nContent-Length: 100000\r\n\r\nx")
            clients.append(s)
        time.sleep(1)
        started = time.time()
        srv.proc.send_signal(signal.SIGTERM)
        try:
            srv.proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            pass
        took = time.time() - started
        check(srv.proc.poll() is not None and took < 2, "stop took %.1f s" % took)
    finally:
        for s in clients:
            s.close()
        finish(srv)


if __name__ == "__main__":
    t.main()
