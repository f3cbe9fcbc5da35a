"""TLS listeners: the real server with a self-signed PEM made here, reached with
curl, openssl s_client and raw sockets; and the server without a TLS library
(the Windows build under wine, where no OpenSSL DLL exists)."""

import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from crvn_testlib import (IS_WINE, check, check_equal, check_no_unexpected_errors,  # noqa: E402
                          connect, free_port, host_path, kill_server, launch, main,
                          prepare_server, raw_request, read_all, read_error_log,
                          remove_server_dir, run_program, stop_server, wait_for_port,
                          wait_until)

PAGE = b"hello over tls\n"
HANDSHAKE_ERROR = r"^worker_thread: SSL handshake error$"
HTTPS_CGI = "#!/bin/sh\nprintf 'Content-Type: text/plain\\r\\n\\r\\nHTTPS=%s' \"$HTTPS\"\n"
NO_TLS_SOCKET = "cannot add SSL socket, please specify -ssl_cert option BEFORE -ports option"


def make_pems(d):
    """server.pem (certificate and key) and certonly.pem in d."""
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                    "-subj", "/CN=localhost", "-keyout", os.path.join(d, "key.pem"),
                    "-out", os.path.join(d, "cert.pem")],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)
    with open(os.path.join(d, "server.pem"), "wb") as out:
        for name in ("cert.pem", "key.pem"):
            with open(os.path.join(d, name), "rb") as f:
                out.write(f.read())
    shutil.copy(os.path.join(d, "cert.pem"), os.path.join(d, "certonly.pem"))


def tls_server(config, files=None, pems=True):
    """A server with a plain and a TLS item on the command line, so that they
    are set after every line of the configuration file."""
    srv = prepare_server(files=dict({"index.html": PAGE}, **(files or {})),
                         default_options=False)
    if pems:
        make_pems(srv.dir)
    for rel in files or {}:
        if rel.endswith(".cgi"):
            path = os.path.join(srv.docroot, rel)
            os.chmod(path, os.stat(path).st_mode | 0o700)
    srv.tls_port = free_port()
    lines = [("error_log", host_path(srv.error_log)), ("root", host_path(srv.docroot)),
             ("idle_time", "1")]
    lines += [(name, value % {"dir": host_path(srv.dir)}) for name, value in config]
    with open(os.path.join(srv.dir, "crvnwebserver.conf"), "w", newline="\n") as f:
        for name, value in lines:
            f.write("%s %s\n" % (name, value))
    launch(srv, ("-desktop", "-ports", "127.0.0.1:%d,127.0.0.1:%ds" % (srv.port, srv.tls_port)))
    if not wait_for_port(srv.port, srv.proc):
        kill_server(srv)
        raise AssertionError("server did not listen; stderr: %s" % srv.stderr())
    return srv


def curl(url, output=None):
    """curl -k; a refused connection (exit 7) is retried for a few seconds, as
    the TLS item is opened just after the plain one that was waited for."""
    cmd = ["curl", "-sS", "-k", "--max-time", "60"] + (["-o", output] if output else []) + [url]
    for _ in range(50):
        r = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=90)
        if r.returncode != 7:
            break
        time.sleep(0.1)
    return r.returncode, r.stdout


def s_client(port, data):
    r = subprocess.run(["openssl", "s_client", "-connect", "127.0.0.1:%d" % port, "-quiet",
                        "-verify_quiet"], input=data, stdout=subprocess.PIPE,
                       stderr=subprocess.DEVNULL, timeout=60)
    return r.stdout


# Suites with a static RSA key exchange, CBC and AEAD alike.
STATIC_RSA = "AES128-SHA:AES256-SHA:AES128-SHA256:AES256-SHA256:AES128-GCM-SHA256:AES256-GCM-SHA384"
# A client that prefers CBC: the server's own order must win.
CBC_FIRST = "ECDHE-RSA-AES128-SHA:ECDHE-RSA-AES128-GCM-SHA256:ECDHE-RSA-AES256-GCM-SHA384"
# A client with forward-secret CBC suites only: none of them is offered.
CBC_ONLY = ("ECDHE-RSA-AES128-SHA:ECDHE-RSA-AES256-SHA:ECDHE-RSA-AES128-SHA256:"
            "ECDHE-RSA-AES256-SHA384:DHE-RSA-AES128-SHA:DHE-RSA-AES256-SHA256")


def negotiated(port, args=()):
    """(protocol, cipher suite) that openssl s_client reports, None for what
    a failed handshake leaves out."""
    r = subprocess.run(["openssl", "s_client", "-connect", "127.0.0.1:%d" % port, "-brief"] +
                       list(args), input=b"GET /index.html HTTP/1.0\r\n\r\n",
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=60)
    protocol = re.search(rb"Protocol version: (\S+)", r.stdout)
    cipher = re.search(rb"Ciphersuite: (\S+)", r.stdout)
    return (protocol.group(1).decode() if protocol else None,
            cipher.group(1).decode() if cipher and cipher.group(1) != b"(NONE)" else None)


def check_cipher_policy(port, what):
    """Up to TLS 1.2: no static RSA key exchange, AEAD suites only, in the
    server's order."""
    got = negotiated(port, ["-tls1_2", "-cipher", STATIC_RSA])
    check_equal(got[1], None, "%s: a static RSA suite was negotiated" % what)
    got = negotiated(port, ["-tls1_2", "-cipher", CBC_ONLY])
    check_equal(got[1], None, "%s: a CBC suite was negotiated" % what)
    protocol, cipher = negotiated(port, ["-tls1_2", "-cipher", CBC_FIRST])
    check(protocol == "TLSv1.2" and cipher is not None and cipher.startswith("ECDHE-") and
          "GCM" in cipher, "%s: client's CBC preference won: %r %r" % (what, protocol, cipher))


def page_after(port, renegotiate):
    """(exit status, output) of openssl s_client (TLS 1.2) asking for a page
    on a connection, first asking for a new handshake on it (its "R"
    command) if renegotiate; the status is None for a client still running
    after 30 seconds."""
    proc = subprocess.Popen(["openssl", "s_client", "-connect", "127.0.0.1:%d" % port, "-tls1_2"],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT)
    out = bytearray()
    reader = threading.Thread(target=lambda: [out.extend(chunk) for chunk in iter(
        lambda: os.read(proc.stdout.fileno(), 4096), b"")])
    reader.start()
    code = None
    try:
        # Its commands are read only once the handshake is done (the session
        # summary ends with the verification result), one read each.
        wait_until(lambda: b"Verify return code" in out, timeout=30)
        for line in [b"R\n"] * renegotiate + [b"GET /index.html HTTP/1.0\r\n\r\n"]:
            try:
                proc.stdin.write(line)
                proc.stdin.flush()
            except BrokenPipeError:
                break
            time.sleep(1)
        code = proc.wait(timeout=30)
    except subprocess.TimeoutExpired:
        pass
    finally:
        proc.kill()
        proc.wait()
        reader.join()
    return code, bytes(out)


def check_no_client_renegotiation(port, what):
    """A client's request for a new handshake (each one a full handshake's
    work for the server) ends its connection instead, without the orderly
    close that would tell the client all went well."""
    code, got = page_after(port, False)
    check(code == 0 and b"HTTP/1.1 200 OK\r\n" in got,
          "%s: no page without renegotiation (exit %r): %r" % (what, code, got[-300:]))
    code, got = page_after(port, True)
    check(code not in (0, None) and b"RENEGOTIATING" in got and b"HTTP/1.1" not in got,
          "%s: renegotiation (exit %r): %r" % (what, code, got[-300:]))


def sessions_reused(port, args, request=False):
    """The New/Reused lines of openssl s_client for its connections: five
    reconnections with -reconnect, or (request) two connections that each
    ask for a page, the second with the session the first ended with (TLS
    1.3 sends its tickets after the handshake, which -reconnect does not
    wait for)."""
    def run(extra, data):
        r = subprocess.run(["openssl", "s_client", "-connect", "127.0.0.1:%d" % port] +
                           list(args) + extra, input=data, stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, timeout=60)
        return re.findall(rb"^(New|Reused), ", r.stdout, re.M)
    if not request:
        return run(["-reconnect"], b"")
    session = os.path.join(tempfile.mkdtemp(prefix="crvn-tls-"), "session.pem")
    page = b"GET /index.html HTTP/1.0\r\n\r\n"
    return run(["-ign_eof", "-sess_out", session], page) + \
        run(["-ign_eof", "-sess_in", session], page)


def check_resumption(port):
    """A reconnecting client skips the full handshake: by session ID, by a
    TLS 1.2 ticket, and by a TLS 1.3 ticket."""
    for what, args, request in [("TLS 1.2 session ID", ["-tls1_2", "-no_ticket"], False),
                                ("TLS 1.2 ticket", ["-tls1_2"], False),
                                ("TLS 1.2 session ID after a page", ["-tls1_2", "-no_ticket"],
                                 True),
                                ("TLS 1.3 ticket after a page", ["-tls1_3"], True)]:
        got = sessions_reused(port, args, request)
        check_equal(got, [b"New"] + [b"Reused"] * (len(got) - 1), what)
        check(len(got) >= 2, "%s: %r" % (what, got))


def sha256(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def listening(port):
    try:
        connect(port, timeout=2).close()
        return True
    except OSError:
        return False


def tls_beside_plain_on_one_worker():
    big = os.urandom(24 * 1024 * 1024)
    srv = tls_server([("max_threads", "1"), ("ssl_cert", "%(dir)s/server.pem")],
                     files={"big.bin": big, "https.cgi": HTTPS_CGI})
    https = "https://127.0.0.1:%d" % srv.tls_port
    http = "http://127.0.0.1:%d" % srv.port
    try:
        check_equal(curl(https + "/index.html"), (0, PAGE), "curl -k")
        check_equal(curl(http + "/index.html"), (0, PAGE), "plain port beside it")
        out = s_client(srv.tls_port, b"GET /index.html HTTP/1.0\r\n\r\n")
        check(out.startswith(b"HTTP/1.1 200 OK\r\n") and out.endswith(b"\r\n\r\n" + PAGE),
              "s_client: %r" % out[:300])

        check_cipher_policy(srv.tls_port, "libssl")
        check_no_client_renegotiation(srv.tls_port, "libssl")
        check_resumption(srv.tls_port)
        check_equal(curl(https + "/https.cgi"), (0, b"HTTPS=on"), "CGI over TLS")
        check_equal(curl(http + "/https.cgi"), (0, b"HTTPS=off"), "CGI over plain")

        # One worker serves them all, so each connection starts without TLS state.
        for i in range(4):
            check_equal(curl(http + "/index.html"), (0, PAGE), "plain #%d" % i)
            check_equal(curl(https + "/index.html"), (0, PAGE), "TLS #%d" % i)

        # Plain HTTP to the TLS port right after a TLS request on the same worker.
        reply = raw_request(srv.tls_port, b"GET /index.html HTTP/1.0\r\n\r\n")
        check(not reply.startswith(b"HTTP/"), "plain request got %r" % reply[:80])
        check_equal(curl(https + "/index.html"), (0, PAGE), "TLS after a bad handshake")
        check_equal(curl(http + "/index.html"), (0, PAGE), "plain after a bad handshake")

        got = os.path.join(srv.dir, "big.out")
        rc, _ = curl(https + "/big.bin", output=got)
        check(rc == 0 and sha256(got) == hashlib.sha256(big).hexdigest(),
              "large file over TLS: curl %d, %d bytes" % (rc, os.path.getsize(got)
                                                         if os.path.exists(got) else -1))
        stop_server(srv)
        lines = read_error_log(srv)
        # Logged once each (the refused static RSA and CBC clients and the
        # plain request), without a stale request line from the previous
        # connection.
        check_equal(sum(l.endswith("[client 127.0.0.1] worker_thread: SSL handshake error")
                        for l in lines), 3, "handshake error lines in %r" % lines)
        check_no_unexpected_errors(srv, [HANDSHAKE_ERROR])
    finally:
        kill_server(srv)
        remove_server_dir(srv)


def silent_tls_client_holds_no_worker():
    srv = tls_server([("max_threads", "1"), ("ssl_cert", "%(dir)s/server.pem")])
    try:
        check_equal(curl("https://127.0.0.1:%d/index.html" % srv.tls_port), (0, PAGE), "TLS")
        # A client that never says hello is not handed over (the listener
        # defers accepting until data comes), so the one worker stays free.
        silent = connect(srv.tls_port, timeout=90)
        time.sleep(1)
        started = time.time()
        out = raw_request(srv.port, b"GET /index.html HTTP/1.0\r\n\r\n", timeout=90)
        waited = time.time() - started
        check(out.startswith(b"HTTP/1.1 200 OK\r\n") and out.endswith(PAGE), out[:200])
        check(waited < 5, "served after %.1fs: the silent client held the worker" % waited)
        # Once it speaks it is taken, and a hello that is none ends it.
        silent.sendall(b"no hello\r\n\r\n")
        read_all(silent, timeout=30)
        silent.close()
        stop_server(srv)
        check_no_unexpected_errors(srv, [HANDSHAKE_ERROR])
    finally:
        kill_server(srv)
        remove_server_dir(srv)


def refused_tls_start(config, pems=True):
    """The server of tls_server run to its end: it must refuse to start.
    Returns (exit code, stderr, error-log messages, plain port)."""
    srv = prepare_server(files={"index.html": PAGE}, default_options=False)
    try:
        if pems:
            make_pems(srv.dir)
        tls_port = free_port()
        lines = [("error_log", host_path(srv.error_log)), ("root", host_path(srv.docroot))]
        lines += [(name, value % {"dir": host_path(srv.dir)}) for name, value in config]
        with open(os.path.join(srv.dir, "crvnwebserver.conf"), "w", newline="\n") as f:
            for name, value in lines:
                f.write("%s %s\n" % (name, value))
        item = "127.0.0.1:%ds" % tls_port
        code, _, err = run_program(("-desktop", "-ports", "127.0.0.1:%d,%s" % (srv.port, item)),
                                   srv)
        messages = [l.split("] ", 3)[-1] for l in read_error_log(srv)]
        return code, err, messages, item, srv.dir
    finally:
        kill_server(srv)
        remove_server_dir(srv)


def refused_tls_settings_stop_the_start(rows):
    """A ports value with a TLS item that cannot be served, or a certificate
    that cannot be used, stops the start: non-zero exit, the reason as one
    line on standard error and in the error log, after the TLS layer's own
    messages."""
    for name, config, pems, first, reason in rows:
        code, err, messages, item, d = refused_tls_start(config, pems)
        reason = reason % {"dir": re.escape(host_path(d)), "item": re.escape(item),
                           "no_socket": re.escape(NO_TLS_SOCKET)}
        check(code != 0, "%s: exit status %r" % (name, code))
        line = err.split("\n")[0]
        check(re.match("^crvnwebserver: " + reason + "$", line) is not None,
              "%s: stderr %r" % (name, err))
        expected = [m % {"dir": host_path(d)} for m in first]
        check_equal(len(messages), len(expected) + 1, "%s: %r" % (name, messages))
        for got, want in zip(messages, expected):
            check(re.match(want, got) is not None, "%s: %r does not match %r" % (name, got, want))
        check_equal(messages[-1], line, name)


NO_CERTIFICATE = ("no certificate", [], False, [],
                  r"command line -ports: ports \S+: cannot listen on %(item)s: %(no_socket)s")
CERTIFICATE_WITHOUT_KEY = ("certificate without key", [("ssl_cert", "%(dir)s/certonly.pem")],
                           True, [r"^set_ssl_option: cannot open %(dir)s/certonly\.pem$"],
                           r"set_ssl_option: cannot open %(dir)s/certonly\.pem")
# Only the last library tried is named: OpenSSL 3's DLL.
NO_LIBRARY = ("no TLS library", [("ssl_cert", "%(dir)s/server.pem")], True,
              [r"^load_dll: cannot load libssl-3(-x64)?\.dll$"],
              r"load_dll: cannot load libssl-3(-x64)?\.dll")


def tls_settings_refused_natively():
    refused_tls_settings_stop_the_start([NO_CERTIFICATE, CERTIFICATE_WITHOUT_KEY])


def tls_settings_refused_without_library():
    refused_tls_settings_stop_the_start([NO_CERTIFICATE, NO_LIBRARY])


if __name__ == "__main__":
    if IS_WINE:
        # The Windows build finds no OpenSSL DLL under wine.
        main([tls_settings_refused_without_library])
    else:
        main([tls_beside_plain_on_one_worker, tls_settings_refused_natively,
              silent_tls_client_holds_no_worker])
