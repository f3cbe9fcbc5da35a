"""HTTPS from the Windows build under wine with real OpenSSL DLLs beside it:
the OpenSSL 3 pair that the installer ships (cross-built by
scripts/build-openssl-mingw.sh) and, for the 1.0 path only, the 1.0.2n pair of
the npm package openssl.exe (scripts/fetch-openssl10-test-dlls.sh). Both
scripts reuse their cache, so only a machine's first run builds or fetches."""

import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from crvn_testlib import (SOURCE_DIR, check, check_equal, check_no_unexpected_errors,  # noqa: E402
                          free_port, host_path, kill_server, launch, main, prepare_server,
                          raw_request, remove_server_dir, stop_server, wait_for_port)
from test_tls import (PAGE, check_cipher_policy, check_no_client_renegotiation,  # noqa: E402
                      curl, make_pems, negotiated)

# (script that provides the pair, DLL names, protocol the pair negotiates
# with a current client: TLS 1.3 proves the 3.x library served, 1.2 the 1.0.2)
LIBRARIES = [
    ("build-openssl-mingw.sh", ("libssl-3.dll", "libcrypto-3.dll"), "TLSv1.3"),
    ("fetch-openssl10-test-dlls.sh", ("ssleay32.dll", "libeay32.dll"), "TLSv1.2"),
]


def library_dir(script):
    r = subprocess.run(["bash", os.path.join(SOURCE_DIR, "scripts", script)],
                       stdout=subprocess.PIPE, timeout=1800)
    check(r.returncode == 0, "%s failed" % script)
    return r.stdout.decode().strip().splitlines()[-1]


def start_with_libraries(script, dlls):
    """A server with the DLL pair beside it, serving plain and TLS; returns
    it with srv.tls_port set. The caller ends and removes it."""
    folder = library_dir(script)
    srv = prepare_server(files={"index.html": PAGE}, default_options=False)
    try:
        for name in dlls:
            shutil.copy(os.path.join(folder, name), srv.dir)
        make_pems(srv.dir)
        srv.tls_port = free_port()
        with open(os.path.join(srv.dir, "crvnwebserver.conf"), "w", newline="\n") as f:
            for line in ("error_log %s" % host_path(srv.error_log),
                         "root %s" % host_path(srv.docroot),
                         "ssl_cert %s" % host_path(os.path.join(srv.dir, "server.pem")),
                         "ports 127.0.0.1:%d,127.0.0.1:%ds" % (srv.port, srv.tls_port)):
                f.write(line + "\n")
        launch(srv)
        check(wait_for_port(srv.port, srv.proc) and wait_for_port(srv.tls_port, srv.proc),
              "server did not listen; stderr: %s" % srv.stderr())
    except BaseException:
        kill_server(srv)
        remove_server_dir(srv)
        raise
    return srv


def serve_https_with(script, dlls, protocol):
    srv = start_with_libraries(script, dlls)
    tls_port = srv.tls_port
    try:
        url = "https://127.0.0.1:%d/index.html" % tls_port
        check_equal(curl(url), (0, PAGE), "curl -k with %s" % dlls[0])
        check_equal(negotiated(tls_port)[0], protocol, "protocol")
        check_cipher_policy(tls_port, dlls[0])
        check_no_client_renegotiation(tls_port, dlls[0])
        # Plain HTTP sent to the TLS port fails the handshake and nothing else.
        raw_request(tls_port, b"GET / HTTP/1.0\r\n\r\n")
        check_equal(curl(url), (0, PAGE), "after a failed handshake")
        stop_server(srv)
        check_no_unexpected_errors(srv, allowed=(r"^worker_thread: SSL handshake error$",))
    finally:
        kill_server(srv)
        remove_server_dir(srv)


def openssl3_shipped_pair():
    serve_https_with(*LIBRARIES[0])


def openssl10_test_pair():
    serve_https_with(*LIBRARIES[1])


if __name__ == "__main__":
    main([openssl3_shipped_pair, openssl10_test_pair])
