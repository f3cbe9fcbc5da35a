"""IPv6: listeners on [address]:port items beside IPv4 ones, clients on ::1
in the access list, the logs and the CGI environment, and the items and
entries that are refused."""

import os
import re
import socket
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from crvn_testlib import (ERROR_LINE, IS_WINE, START_TIMEOUT, case, check,  # noqa: E402
                          check_equal, check_no_unexpected_errors, free_port, kill_server, launch,
                          launch_listening,
                          log_lines, main, prepare_server, read_all, read_error_log,
                          remove_server_dir, run_program, stop_server, wait_for_port, wait_until,
                          write_config)

PAGE = b"hello over ipv6\n"
# A CGI program that shows the addresses it was given, and one that cannot start.
if IS_WINE:
    FILES = {"cgi-bin/env.cgi": "#!cmd /q /c env.bat\r\n",
             "cgi-bin/env.bat": "@echo Content-Type: text/plain\r\n@echo.\r\n"
                                "@echo REMOTE_ADDR=%REMOTE_ADDR%\r\n"
                                "@echo SERVER_PORT=%SERVER_PORT%\r\n"
                                "@echo REMOTE_PORT=%REMOTE_PORT%\r\n",
             "cgi-bin/nostart.cgi": "#!C:\\no-such-dir\\interp.exe\r\n"}
else:
    FILES = {"cgi-bin/env.cgi": "#!/bin/sh\nprintf 'Content-Type: text/plain\\r\\n\\r\\n"
                                "REMOTE_ADDR=%s\\nSERVER_PORT=%s\\nREMOTE_PORT=%s\\n' "
                                "\"$REMOTE_ADDR\" \"$SERVER_PORT\" \"$REMOTE_PORT\"\n",
             "cgi-bin/nostart.cgi": "#!/no/such/interpreter\n"}
FILES["hello.txt"] = PAGE
DENIED = "accept_new_connection: ::1 is not allowed to connect"


def ipv6_loopback_missing():
    """Why IPv6 on ::1 cannot be tested here, or None when it can."""
    try:
        s = socket.socket(socket.AF_INET6, socket.SOCK_STREAM)
    except OSError as e:
        return "no IPv6 sockets: %s" % e
    try:
        s.bind(("::1", 0))
    except OSError as e:
        return "no IPv6 loopback address ::1: %s" % e
    finally:
        s.close()
    return None


def curl6(port, path="/", args=(), host="[::1]"):
    """curl -g on the IPv6 address: (exit code, output bytes)."""
    r = subprocess.run(["curl", "-g", "-s", "-i", "--max-time", "20"] + list(args) +
                       ["http://%s:%d%s" % (host, port, path)],
                       stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    return r.returncode, r.stdout


def request6(port, data, timeout=10):
    """The exact bytes of the answer from [::1]:port."""
    with socket.create_connection(("::1", port), timeout=timeout) as s:
        s.sendall(data)
        return read_all(s, timeout)


def serving(ports, options=()):
    """A server listening on the given "ports" value, its IPv4 port waited
    for. ports is formatted with a free IPv4 port as {p4} and a free IPv6
    port as {p6}."""
    p4, p6 = free_port(), free_port("::1")
    value = ports.format(p4=p4, p6=p6)
    srv = prepare_server(options=[("ports", value)] + list(options), files=FILES, port=p4)
    srv.port6 = p6
    launch_listening(srv, FILES)
    wait_until(lambda: srv.stdout().count("listening on") == value.count(",") + 1,
               timeout=START_TIMEOUT)
    return srv


def body_of(answer):
    return answer.partition(b"\r\n\r\n")[2]


def env_of(answer):
    return body_of(answer).decode().splitlines()


@case
def page_cgi_and_logs_over_ipv6_loopback():
    srv = serving("127.0.0.1:{p4},[::1]:{p6}")
    try:
        p6 = srv.port6
        # The desktop host names each address, IPv6 in brackets.
        check_equal([l for l in srv.stdout().splitlines() if l.startswith("listening on")],
                    ["listening on http://127.0.0.1:%d/" % srv.port,
                     "listening on http://[::1]:%d/" % p6], "listening lines")
        code, answer = curl6(p6, "/hello.txt")
        check(code == 0 and answer.startswith(b"HTTP/1.1 200 OK\r\n") and
              body_of(answer) == PAGE, "page over IPv6: %d %r" % (code, answer[:200]))
        code, answer = curl6(p6, "/cgi-bin/env.cgi")
        env = env_of(answer)
        check(code == 0 and "REMOTE_ADDR=::1" in env and "SERVER_PORT=%d" % p6 in env,
              "CGI over IPv6: %r" % env)
        remote_port = [v for v in env if v.startswith("REMOTE_PORT=")]
        check(remote_port and 0 < int(remote_port[0].split("=")[1]) < 65536, "%r" % remote_port)
        # The IPv4 item beside it is served as before.
        r = subprocess.run(["curl", "-s", "--max-time", "20",
                            "http://127.0.0.1:%d/cgi-bin/env.cgi" % srv.port],
                           stdout=subprocess.PIPE)
        check("REMOTE_ADDR=127.0.0.1" in r.stdout.decode().splitlines(), "CGI over IPv4")
        # An error about a request names the client in its usual text form.
        code, answer = curl6(p6, "/cgi-bin/nostart.cgi")
        check(answer.startswith(b"HTTP/1.1 500 "), "program that cannot start: %r" % answer[:80])
        stop_server(srv)

        lines = [l for l in log_lines(srv.access_log) if "/hello.txt" in l or "env.cgi" in l]
        check_equal(len(lines), 3, "access lines: %r" % lines)
        check(re.match(r'^::1 - - \[[^\]]+\] "GET /hello\.txt HTTP/1\.1" 200 %d - "curl/'
                       % len(PAGE), lines[0]), lines[0])
        check(lines[1].startswith('::1 - - [') and lines[2].startswith("127.0.0.1 - - ["),
              "%r" % lines[1:])
        errors = [l for l in read_error_log(srv) if "nostart.cgi" in l]
        check(errors and all(ERROR_LINE.match(l) and ERROR_LINE.match(l).group(2) == "::1"
                             for l in errors), "error lines: %r" % errors)
        check_no_unexpected_errors(srv, [r"^GET /cgi-bin/nostart\.cgi: "])
    finally:
        kill_server(srv)
        remove_server_dir(srv)


@case
def a_bare_port_is_ipv4_only_and_an_ipv6_item_may_share_it():
    # A bare port keeps meaning the IPv4 any-address alone.
    srv = serving("{p4}")
    try:
        try:
            socket.create_connection(("::1", srv.port), timeout=5).close()
            raise AssertionError("a bare port answered on ::1")
        except ConnectionRefusedError:
            pass
        stop_server(srv)
    finally:
        kill_server(srv)
        remove_server_dir(srv)
    # [::]:port is IPv6-only, so the IPv4 item of the same port opens too.
    srv = serving("{p4},[::]:{p4}")
    try:
        code, answer = curl6(srv.port, "/hello.txt")
        check(code == 0 and body_of(answer) == PAGE, "[::] item: %r" % answer[:100])
        r = subprocess.run(["curl", "-s", "--max-time", "20",
                            "http://127.0.0.1:%d/hello.txt" % srv.port], stdout=subprocess.PIPE)
        check_equal(r.stdout, PAGE, "IPv4 item of the same port")
        stop_server(srv)
        check_no_unexpected_errors(srv)
    finally:
        kill_server(srv)
        remove_server_dir(srv)


@case
def access_list_judges_each_family_by_its_own_entries():
    request = b"GET /hello.txt HTTP/1.0\r\n\r\n"
    # (acl, ::1 served?, 127.0.0.1 served?)
    cases = [
        ("-0.0.0.0/0,+::1/128", True, False),
        ("-::/0", False, False),
        ("+127.0.0.1", False, True),  # no IPv6 entry covers ::1: denied
        ("+::/0,-::1", False, False),
        ("+2001:db8::/32,+127.0.0.0/8", False, True),
        ("+0:0:0:0:0:0:0:1/128,+::ffff:127.0.0.1", True, False),
    ]
    for acl, v6_allowed, v4_allowed in cases:
        srv = serving("127.0.0.1:{p4},[::1]:{p6}", options=[("acl", acl)])
        try:
            answer = request6(srv.port6, request)
            if v6_allowed:
                check(answer.startswith(b"HTTP/1.1 200 OK\r\n") and answer.endswith(PAGE),
                      "acl %s, ::1: %r" % (acl, answer[:100]))
            else:
                # Closed without an answer, as for a refused IPv4 client.
                check_equal(answer, b"", "acl %s, ::1" % acl)
            with socket.create_connection(("127.0.0.1", srv.port), timeout=10) as s:
                s.sendall(request)
                answer = read_all(s)
            check_equal(answer.startswith(b"HTTP/1.1 200 OK\r\n"), v4_allowed,
                        "acl %s, 127.0.0.1: %r" % (acl, answer[:60]))
            stop_server(srv)
            denials = [l for l in read_error_log(srv) if l.endswith(DENIED)]
            check_equal(len(denials), 0 if v6_allowed else 1, "IPv6 denial lines for %s" % acl)
            check_no_unexpected_errors(
                srv, [r"^accept_new_connection: (::1|127\.0\.0\.1) is not allowed to connect$"])
        finally:
            kill_server(srv)
            remove_server_dir(srv)


@case
def tls_item_on_ipv6():
    if IS_WINE:
        print("skipped under wine: no TLS library in this prefix (test_tls_windows_libraries "
              "covers TLS under wine)")
        return
    srv = prepare_server(default_options=False, files={"hello.txt": PAGE})
    try:
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                        "-subj", "/CN=localhost", "-keyout", os.path.join(srv.dir, "server.pem"),
                        "-out", os.path.join(srv.dir, "cert.pem")],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=120)
        with open(os.path.join(srv.dir, "server.pem"), "ab") as pem, \
                open(os.path.join(srv.dir, "cert.pem"), "rb") as cert:
            pem.write(cert.read())
        p6 = free_port("::1")
        write_config(os.path.join(srv.dir, "crvnwebserver.conf"),
                     [("error_log", srv.error_log), ("root", srv.docroot),
                      ("ssl_cert", os.path.join(srv.dir, "server.pem")),
                      ("ports", "127.0.0.1:%d,[::1]:%ds" % (srv.port, p6))])
        launch(srv)
        check(wait_for_port(srv.port, srv.proc), "no start: %s" % srv.stderr())
        r = subprocess.run(["curl", "-g", "-s", "-k", "--max-time", "20",
                            "https://[::1]:%d/hello.txt" % p6], stdout=subprocess.PIPE)
        check_equal((r.returncode, r.stdout), (0, PAGE), "TLS over IPv6")
        stop_server(srv)
        check_no_unexpected_errors(srv)
    finally:
        kill_server(srv)
        remove_server_dir(srv)


# (line of the file, the fault as -check names it)
FAULTS = [
    ("ports [::1]", "cannot listen on [::1]: expecting [address]:port"),
    ("ports ::1:8080",
     "cannot listen on ::1:8080: an IPv6 address goes in brackets, as in [::1]:8080"),
    ("ports [::g]:8080", "cannot listen on [::g]:8080: not an IPv6 address"),
    ("ports [::1]:70000", "cannot listen on [::1]:70000: port out of range 1-65535"),
    ("ports [::]:8443s", "cannot listen on [::]:8443s: cannot add SSL socket, please specify "
     "-ssl_cert option BEFORE -ports option"),
    ("acl +::1/129", "check_acl: bad subnet mask: 129 [+::1/129]"),
    ("acl -0.0.0.0/0,+2001:db8::g", "acl -0.0.0.0/0,+2001:db8::g: check_acl: bad ip address: "
     "[+2001:db8::g]"),
]


@case
def bad_ipv6_items_and_entries_are_refused():
    srv = prepare_server(default_options=False)
    try:
        for line, fault in FAULTS:
            write_config(os.path.join(srv.dir, "bad.conf"), [line])
            check_equal(run_program(["-check", "bad.conf"], srv),
                        (1, "", "bad.conf: line 1: %s\n" % fault), "-check of %r" % line)
        # A start stops at the fault too.
        write_config(os.path.join(srv.dir, "bad.conf"), [FAULTS[0][0]])
        code, _, err = run_program(["-desktop", "bad.conf"], srv)
        check_equal((code, err.split("\n")[0]),
                    (1, "crvnwebserver: bad.conf: line 1: " + FAULTS[0][1]), "start")
    finally:
        kill_server(srv)
        remove_server_dir(srv)


if __name__ == "__main__":
    missing = ipv6_loopback_missing()
    if missing is not None:
        print("skipped: %s" % missing)
        sys.exit(77)
    main()
