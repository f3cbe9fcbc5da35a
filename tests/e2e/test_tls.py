#!/usr/bin/env python3
"""TLS listeners: the real server with a self-signed PEM made here, reached with
curl, openssl s_client and raw sockets; and the server without a TLS library."""
import hashlib
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

BIN_DIR = os.environ.get("CRVN_BIN_DIR", "")
WINE = os.environ.get("CRVN_WINE", "")

passed = 0
failed = 0


def check(name, ok, detail=""):
    global passed, failed
    if ok:
        passed += 1
        print("ok   %s" % name)
    else:
        failed += 1
        print("FAIL %s %s" % (name, detail))


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


class Server:
    """crvnwebserver in the foreground in its own directory; paths are relative
    to that directory so that they mean the same under wine."""

    def __init__(self, workdir, config_lines, args=()):
        self.dir = workdir
        self.log = os.path.join(workdir, "error.log")
        if os.path.exists(self.log):
            os.remove(self.log)
        with open(os.path.join(workdir, "test.conf"), "w") as f:
            f.write("error_log error.log\nidle_time 1\n")
            for line in config_lines:
                f.write(line + "\n")
        exe = os.path.join(BIN_DIR, "crvnwebserver.exe" if WINE else "crvnwebserver")
        cmd = ([WINE] if WINE else []) + [exe, "-desktop"] + list(args) + ["test.conf"]
        self.out = open(os.path.join(workdir, "server.out"), "w")
        self.proc = subprocess.Popen(cmd, cwd=workdir, stdout=self.out, stderr=subprocess.STDOUT,
                                     stdin=subprocess.DEVNULL)

    def wait_port(self, port, seconds=20):
        end = time.time() + seconds
        while time.time() < end:
            if self.proc.poll() is not None:
                return False
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                return True
            except OSError:
                time.sleep(0.2)
        return False

    # The error log is not flushed per line: read it once the server has stopped.
    def log_text(self):
        try:
            with open(self.log, encoding="latin-1") as f:
                return f.read().replace("\r", "")
        except OSError:
            return ""

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGINT)
            try:
                self.proc.wait(timeout=20)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.out.close()


def curl(url, *extra, output=None):
    cmd = ["curl", "-sS", "-k", "--max-time", "60"] + list(extra)
    if output:
        cmd += ["-o", output]
    r = subprocess.run(cmd + [url], stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=90)
    return r.returncode, r.stdout


def s_client(port, request):
    r = subprocess.run(["openssl", "s_client", "-connect", "127.0.0.1:%d" % port, "-quiet",
                        "-verify_quiet"], input=request, stdout=subprocess.PIPE,
                       stderr=subprocess.DEVNULL, timeout=30)
    return r.stdout


def raw_exchange(port, data, seconds=10):
    s = socket.create_connection(("127.0.0.1", port), timeout=seconds)
    s.sendall(data)
    chunks = []
    try:
        while True:
            b = s.recv(4096)
            if not b:
                break
            chunks.append(b)
    except OSError:
        pass
    s.close()
    return b"".join(chunks)


def make_pems(d):
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                    "-subj", "/CN=localhost", "-keyout", os.path.join(d, "key.pem"),
                    "-out", os.path.join(d, "cert.pem")],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(os.path.join(d, "server.pem"), "wb") as out:
        for name in ("cert.pem", "key.pem"):
            with open(os.path.join(d, name), "rb") as f:
                out.write(f.read())
    shutil.copy(os.path.join(d, "cert.pem"), os.path.join(d, "certonly.pem"))


def serving_with_tls(d):
    """TLS next to plain on one worker: curl, s_client, bad handshakes, a big file."""
    plain, tls = free_port(), free_port()
    srv = Server(d, ["root www", "max_threads 1", "ssl_cert server.pem"],
                 ["-ports", "127.0.0.1:%d,127.0.0.1:%ds" % (plain, tls)])
    try:
        check("tls: both ports listen", srv.wait_port(plain) and srv.wait_port(tls),
              open(os.path.join(d, "server.out")).read())
        rc, body = curl("https://127.0.0.1:%d/index.html" % tls)
        check("tls: curl -k over TLS", rc == 0 and body == b"hello over tls\n", (rc, body))
        rc, body = curl("http://127.0.0.1:%d/index.html" % plain)
        check("tls: plain port next to it", rc == 0 and body == b"hello over tls\n", (rc, body))

        out = s_client(tls, b"GET /index.html HTTP/1.0\r\n\r\n")
        check("tls: openssl s_client",
              out.startswith(b"HTTP/1.1 200 OK\r\n") and out.endswith(b"\r\n\r\nhello over tls\n"),
              out[:200])

        # One worker serves them all, so each connection must reset its TLS state.
        results = []
        for i in range(4):
            for scheme, port in (("http", plain), ("https", tls)):
                rc, body = curl("%s://127.0.0.1:%d/index.html" % (scheme, port))
                results.append((scheme, rc, body == b"hello over tls\n"))
        check("tls: plain and TLS alternating on max_threads 1",
              all(rc == 0 and ok for _, rc, ok in results), results)

        reply = raw_exchange(tls, b"GET /index.html HTTP/1.0\r\n\r\n")
        check("tls: plain HTTP to the TLS port gets no HTTP answer",
              not reply.startswith(b"HTTP/"), reply[:80])
        rc, body = curl("https://127.0.0.1:%d/index.html" % tls)
        rc2, body2 = curl("http://127.0.0.1:%d/index.html" % plain)
        check("tls: serving goes on after a bad handshake",
              rc == 0 and rc2 == 0 and body == body2 == b"hello over tls\n", (rc, rc2))

        big = os.path.join(d, "www", "big.bin")
        got = os.path.join(d, "big.out")
        rc, _ = curl("https://127.0.0.1:%d/big.bin" % tls, output=got)
        same = rc == 0 and os.path.exists(got) and sha256(got) == sha256(big)
        check("tls: 24 MiB file arrives intact", same,
              (rc, os.path.getsize(got) if os.path.exists(got) else None))

    finally:
        srv.stop()
    log = srv.log_text()
    check("tls: handshake failure logged once",
          log.count("[client 127.0.0.1] worker_thread: SSL handshake error\n") == 1, log)
    # Nothing but the handshake failure reached the error log.
    others = [l for l in log.splitlines() if l and "worker_thread: SSL handshake error" not in l]
    check("tls: no other error-log lines", not others, others)


def sha256(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def tls_port_before_certificate(d):
    plain, tls = free_port(), free_port()
    srv = Server(d, ["root www"], ["-ports", "127.0.0.1:%d,127.0.0.1:%ds" % (plain, tls)])
    try:
        check("no cert: plain item before it listens", srv.wait_port(plain))
        try:
            socket.create_connection(("127.0.0.1", tls), timeout=2).close()
            listening = True
        except OSError:
            listening = False
        check("no cert: nothing listens on the TLS item", not listening)
    finally:
        srv.stop()
    log = srv.log_text()
    check("no cert: TLS item refused with its message",
          "cannot add SSL socket, please specify -ssl_cert option BEFORE -ports option\n" in log
          and "websvr_set_option(ports): failure" in log, log)


def certificate_without_key(d):
    plain, tls = free_port(), free_port()
    srv = Server(d, ["root www", "ssl_cert certonly.pem"],
                 ["-ports", "127.0.0.1:%d,127.0.0.1:%ds" % (plain, tls)])
    try:
        check("no key: ports come up", srv.wait_port(plain) and srv.wait_port(tls),
              srv.log_text())
        # The context stays, so the TLS item was accepted; handshakes fail.
        rc, _ = curl("https://127.0.0.1:%d/index.html" % tls)
        check("no key: TLS handshake fails", rc != 0, rc)
        rc, body = curl("http://127.0.0.1:%d/index.html" % plain)
        check("no key: plain port serves", rc == 0 and body == b"hello over tls\n", (rc, body))
    finally:
        srv.stop()
    log = srv.log_text()
    check("no key: second cannot open logged, setter fails",
          log.count("set_ssl_option: cannot open certonly.pem\n") == 1 and
          "websvr_set_option(ssl_cert): failure\n" in log, log)
    check("no key: handshake failure logged", "worker_thread: SSL handshake error\n" in log, log)


def library_absent(d):
    plain, tls = free_port(), free_port()
    srv = Server(d, ["root www", "ssl_cert server.pem"],
                 ["-ports", "127.0.0.1:%d,127.0.0.1:%ds" % (plain, tls)])
    try:
        check("no library: plain port serves", srv.wait_port(plain))
        rc, body = curl("http://127.0.0.1:%d/index.html" % plain)
        check("no library: plain request served", rc == 0 and body == b"hello over tls\n",
              (rc, body))
    finally:
        srv.stop()
    log = srv.log_text()
    m = re.search(r"load_dll: cannot load (\S+)", log)
    check("no library: load_dll names the last library tried",
          m is not None and m.group(1).startswith("libssl-3") and log.count("load_dll") == 1 and
          "websvr_set_option(ssl_cert): failure" in log, log)
    check("no library: TLS item refused",
          "cannot add SSL socket, please specify -ssl_cert option BEFORE -ports option" in log,
          log)


def main():
    d = tempfile.mkdtemp(prefix="crvn_tls_")
    try:
        os.mkdir(os.path.join(d, "www"))
        with open(os.path.join(d, "www", "index.html"), "wb") as f:
            f.write(b"hello over tls\n")
        tls_port_before_certificate(d)
        if WINE:
            # The Windows build finds no OpenSSL DLL under wine.
            library_absent(d)
        else:
            make_pems(d)
            with open(os.path.join(d, "www", "big.bin"), "wb") as f:
                f.write(os.urandom(24 * 1024 * 1024))
            serving_with_tls(d)
            certificate_without_key(d)
    finally:
        shutil.rmtree(d, ignore_errors=True)
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
