"""testssl.sh's rating of a TLS listener: protocols, cipher categories,
forward secrecy, the server's order and the known attacks, each at the best
rating testssl gives. Natively with the system's OpenSSL; under wine with each
OpenSSL DLL pair that the Windows build is tested with. Loopback only: testssl
is told to look up no names."""

import json
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from crvn_testlib import (IS_WINE, check, check_equal, check_no_unexpected_errors,  # noqa: E402
                          kill_server, main, remove_server_dir, stop_server)
from test_tls import HANDSHAKE_ERROR, tls_server  # noqa: E402
from test_tls_windows_libraries import LIBRARIES, start_with_libraries  # noqa: E402

SKIP = 77
# Debian's package installs the script without its suffix.
TESTSSL = shutil.which("testssl") or shutil.which("testssl.sh")
# Protocols, cipher categories, forward secrecy, the server's preferences and
# the vulnerabilities: what testssl's rating is made of, in about a minute.
SCAN = ["-p", "-s", "-f", "-P", "-U"]

# (what, the finding's id in testssl 3.0 and in later versions, finding)
OFFERED = [
    ("SSLv2", ("SSLv2",), "not offered"),
    ("SSLv3", ("SSLv3",), "not offered"),
    ("TLS 1.0", ("TLS1",), "not offered"),
    ("TLS 1.1", ("TLS1_1",), "not offered"),
    ("TLS 1.2", ("TLS1_2",), "offered"),
    ("NULL suites", ("cipherlist_NULL",), "not offered"),
    ("anonymous suites", ("cipherlist_aNULL",), "not offered"),
    ("export suites", ("cipherlist_EXPORT",), "not offered"),
    ("DES, RC2 and RC4 suites", ("cipherlist_LOW",), "not offered"),
    ("3DES and IDEA suites", ("cipherlist_3DES_IDEA",), "not offered"),
    ("CBC suites", ("cipherlist_AVERAGE", "cipherlist_OBSOLETED"), "not offered"),
    ("AEAD suites", ("cipherlist_STRONG", "cipherlist_STRONG_FS"), "offered"),
    ("forward secrecy", ("PFS", "FS"), "offered"),
    ("server's cipher order", ("cipher_order",), "server"),
]
ATTACKS = ["heartbleed", "CCS", "ticketbleed", "ROBOT", "secure_client_renego", "CRIME_TLS",
           "BREACH", "POODLE_SSL", "SWEET32", "FREAK", "DROWN", "LOGJAM", "BEAST", "LUCKY13",
           "RC4"]
# Severities of testssl's best rating; the worse ones are LOW, MEDIUM, HIGH,
# CRITICAL, and WARN for a scan that could not decide.
BEST = ("OK", "INFO")
# A note about the local openssl program (it has no GOST engine), not about
# the server.
ABOUT_THE_SCANNER = ("engine_problem",)


def scan(port):
    """testssl's findings for the listener, by id, and its report."""
    out = os.path.join(tempfile.mkdtemp(prefix="crvn-testssl-"), "scan.json")
    r = subprocess.run([TESTSSL, "--quiet", "--color", "0", "--warnings", "batch", "-n", "none",
                        "--jsonfile", out] + SCAN + ["127.0.0.1:%d" % port],
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=600)
    report = r.stdout.decode(errors="replace")
    check(os.path.exists(out), "testssl wrote no findings (exit %d): %s" %
          (r.returncode, report[-3000:]))
    with open(out) as f:
        findings = {row["id"]: row for row in json.load(f)}
    # An interrupted scan still ends its file, with this finding a WARN.
    check(findings.get("scanTime", {}).get("severity") == "INFO",
          "testssl did not finish: %s" % report[-3000:])
    return findings, report


def finding(findings, report, ids, what):
    for name in ids:
        if name in findings:
            return findings[name]
    raise AssertionError("%s: testssl reported none of %r: %s" % (what, ids, report[-3000:]))


def check_best_rating(port, what):
    findings, report = scan(port)
    for name, ids, expected in OFFERED:
        check_equal(finding(findings, report, ids, name)["finding"], expected,
                    "%s: %s" % (what, name))
    for name in ATTACKS:
        got = finding(findings, report, (name,), name)["finding"]
        check(got.startswith("not vulnerable"), "%s: %s: %r" % (what, name, got))
    worse = ["%s %s: %s" % (row["id"], row["severity"], row["finding"])
             for row in findings.values()
             if row["severity"] not in BEST and row["id"] not in ABOUT_THE_SCANNER]
    check_equal(worse, [], "%s: findings below testssl's best rating" % what)


def system_library_rates_best():
    srv = tls_server([("ssl_cert", "%(dir)s/server.pem")])
    try:
        check_best_rating(srv.tls_port, "libssl")
        stop_server(srv)
        # testssl's probes of suites and protocols that are refused.
        check_no_unexpected_errors(srv, [HANDSHAKE_ERROR])
    finally:
        kill_server(srv)
        remove_server_dir(srv)


def dll_pair_rates_best(row):
    script, dlls, _ = row
    srv = start_with_libraries(script, dlls)
    try:
        check_best_rating(srv.tls_port, dlls[0])
        stop_server(srv)
        check_no_unexpected_errors(srv, [HANDSHAKE_ERROR])
    finally:
        kill_server(srv)
        remove_server_dir(srv)


def openssl3_shipped_pair_rates_best():
    dll_pair_rates_best(LIBRARIES[0])


def openssl10_test_pair_rates_best():
    dll_pair_rates_best(LIBRARIES[1])


if __name__ == "__main__":
    if TESTSSL is None:
        print("skipped: testssl.sh is not installed (scripts/install-deps.sh installs it)")
        sys.exit(SKIP)
    if IS_WINE:
        main([openssl3_shipped_pair_rates_best, openssl10_test_pair_rates_best])
    else:
        main([system_library_rates_best])
