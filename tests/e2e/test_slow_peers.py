"""Clients that stall: a request head trickled in a byte at a time, a TLS hello
trickled the same way, and clients that stop reading a large response, plain
(on Linux the file goes out by sendfile) and over TLS. The heads are dropped
30 s after the accept; a stop requested while the readers still stall ends
the server at once, their answers cut short.

One case, its clients side by side, since the head's bound is what it waits
for (about 35 s)."""

import os
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from crvn_testlib import (IS_WINE, case, check, check_no_unexpected_errors,  # noqa: E402
                          free_port, host_path, kill_server, launch, main, prepare_server,
                          remove_server_dir, wait_for_port)
from test_tls import make_pems  # noqa: E402

BIG_SIZE = 32 << 20
HEAD_LIMIT = 30
SEND_LIMIT = 120
TRICKLE_EVERY = 5
# Room for whole-second clocks, a loaded machine and wine.
SLACK = 25 if IS_WINE else 20
# A stop ends the server this soon whatever its clients do.
STOP_LIMIT = 6 if IS_WINE else 3


def trickle(sock, data, started, result):
    """Sends data a byte every few seconds until the server closes the
    connection; result gets the seconds from started to the close (or None
    when it stayed open for twice the head's limit)."""
    sock.settimeout(0.5)
    for i in range(len(data)):
        if time.time() - started > 2 * HEAD_LIMIT:
            break
        try:
            sock.send(data[i:i + 1])
            end = time.time() + TRICKLE_EVERY
            while time.time() < end:
                try:
                    if sock.recv(4096) == b"":
                        result.append(time.time() - started)
                        return
                except socket.timeout:
                    pass
        except (ConnectionError, OSError):
            result.append(time.time() - started)
            return
    result.append(None)


def tls_hello():
    """The first bytes of a TLS handshake, as a client would send them."""
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    ctx.check_hostname = False
    ctx.verify_mode = ssl.CERT_NONE
    incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
    obj = ctx.wrap_bio(incoming, outgoing)
    try:
        obj.do_handshake()
    except ssl.SSLWantReadError:
        pass
    return outgoing.read()


def non_reader(port, use_tls):
    """A connection that asks for the big file and reads nothing."""
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 8192)
    s.connect(("127.0.0.1", port))
    if use_tls:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
        ctx.check_hostname = False
        ctx.verify_mode = ssl.CERT_NONE
        s = ctx.wrap_socket(s)
    s.sendall(b"GET /big.bin HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
    return s


def drain(s, timeout=30):
    """Reads what is left until the connection ends; the byte count."""
    s.settimeout(timeout)
    total = 0
    while True:
        try:
            chunk = s.recv(1 << 16)
        except (ConnectionError, ssl.SSLError, OSError):
            break
        if not chunk:
            break
        total += len(chunk)
    return total


def start_plain_and_tls():
    """The server with a plain and a TLS port: (srv, TLS port). Under wine the
    OpenSSL pair that the installer ships goes beside the program."""
    srv = prepare_server(files={"index.html": "index\n"}, default_options=False)
    if IS_WINE:
        from test_tls_windows_libraries import LIBRARIES, library_dir
        script, dlls, _ = LIBRARIES[0]
        folder = library_dir(script)
        for name in dlls:
            shutil.copy(os.path.join(folder, name), srv.dir)
    make_pems(srv.dir)
    tls_port = free_port()
    with open(os.path.join(srv.dir, "crvnwebserver.conf"), "w", newline="\n") as f:
        for line in ("error_log %s" % host_path(srv.error_log), "root %s" % host_path(srv.docroot),
                     "idle_time 1", "max_threads 8",
                     "ssl_cert %s" % host_path(os.path.join(srv.dir, "server.pem")),
                     "ports 127.0.0.1:%d,127.0.0.1:%ds" % (srv.port, tls_port)):
            f.write(line + "\n")
    launch(srv)
    if not (wait_for_port(srv.port, srv.proc) and wait_for_port(tls_port, srv.proc)):
        kill_server(srv)
        raise AssertionError("server did not listen; stderr: %s" % srv.stderr())
    return srv, tls_port


@case
def stalled_clients_are_dropped_and_do_not_hold_a_stop():
    srv, tls_port = start_plain_and_tls()
    try:
        # Sparse: quick to make, and far more than the socket buffers hold.
        with open(os.path.join(srv.docroot, "big.bin"), "wb") as f:
            f.truncate(BIG_SIZE)

        results = {}
        threads = []

        def run_trickle(name, port, data):
            started = time.time()
            s = socket.create_connection(("127.0.0.1", port), timeout=10)
            out = []
            results[name] = out
            t = threading.Thread(target=trickle, args=(s, data, started, out))
            t.start()
            threads.append((t, s))

        run_trickle("plain head", srv.port, b"GET /index.html HTTP/1.1\r\nX-Slow: " + b"x" * 100)
        run_trickle("TLS hello", tls_port, tls_hello())

        started = time.time()
        readers = [("plain", non_reader(srv.port, False)), ("TLS", non_reader(tls_port, True))]

        for t, s in threads:
            t.join(timeout=3 * HEAD_LIMIT)
            s.close()

        # A stop while the readers still stall, well inside their 120 s.
        srv.proc.send_signal(signal.SIGINT)
        stop_limit = STOP_LIMIT
        stop_asked = time.time()
        try:
            srv.proc.wait(timeout=SEND_LIMIT)
            stopped = time.time() - stop_asked
        except subprocess.TimeoutExpired:
            stopped = None
        check(time.time() - started < SEND_LIMIT, "the readers' stall outlasted the test's plan")
        for name, out in results.items():
            check(out and out[0] is not None, "%s: still open after %ds" % (name, 2 * HEAD_LIMIT))
            check(HEAD_LIMIT - 5 <= out[0] <= HEAD_LIMIT + SLACK,
                  "%s: dropped after %.1fs" % (name, out[0]))
        check(stopped is not None and stopped < stop_limit,
              "the stop took %s s" % (stopped and "%.1f" % stopped))
        check(srv.proc.returncode == 0, "exit status %r" % srv.proc.returncode)
        for name, s in readers:
            got = drain(s)
            s.close()
            check(got < BIG_SIZE, "%s: the whole file went out to a client that read nothing "
                  "(%d bytes)" % (name, got))
        check_no_unexpected_errors(srv, [r"^worker_thread: SSL handshake error$"])
    finally:
        kill_server(srv)
        remove_server_dir(srv)


if __name__ == "__main__":
    main()
