"""CGI programs run by the real server: response head from the program's
headers, environment, request bodies, failures, HEAD, no lingering children,
Perl, and PHP through cgi_interp."""

import os
import re
import shutil
import stat
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import crvn_testlib as t  # noqa: E402

SH = "#!/bin/sh\n"
PROGRAMS = {
    # The exact response test: CR LF header lines.
    "cgi-bin/hello.cgi": SH + "printf 'Content-Type: text/plain\\r\\n\\r\\nhello'\n",
    "cgi-bin/lf.cgi": SH + "printf 'Content-Type: text/plain\\nX-One: 1\\n\\nbare\\nlines\\n'\n",
    "cgi-bin/status.cgi": SH + "printf 'Status: 404 Not Found\\r\\nContent-Type: text/plain"
                               "\\r\\n\\r\\nmissing'\n",
    # The environment exactly as the program received it, in order.
    "cgi-bin/env.cgi": SH + "printf 'Content-Type: text/plain\\r\\n\\r\\n'\n"
                            "tr '\\000' '\\n' < /proc/$$/environ\n",
    # Reads its input to the end: only finishes once the server closes it.
    "cgi-bin/drain.cgi": SH + "body=$(cat)\n"
                              "printf 'Content-Type: text/plain\\r\\n\\r\\n[%s]' \"$body\"\n",
    "cgi-bin/echo.pl": "#!/usr/bin/perl\n"
                       "use strict; binmode STDIN; binmode STDOUT;\n"
                       "my ($body, $got) = ('', 0);\n"
                       "while ($got < $ENV{CONTENT_LENGTH}) {\n"
                       "  my $n = read(STDIN, $body, $ENV{CONTENT_LENGTH} - $got, $got);\n"
                       "  last unless $n; $got += $n;\n"
                       "}\n"
                       "print \"Content-Type: application/octet-stream\\r\\n\";\n"
                       "print \"X-Perl: $ENV{REQUEST_METHOD} $got\\r\\n\\r\\n\", $body;\n",
    "cgi-bin/silent.cgi": SH + "exit 0\n",
    "cgi-bin/noblank.cgi": SH + "printf 'hello\\n'\n",
    "cgi-bin/endless.cgi": SH + "i=0\nwhile [ $i -lt 700 ]; do "
                                "printf 'X-Filler-%04d: 0123456789\\n' $i; i=$((i+1)); done\n",
    "cgi-bin/nostart.cgi": "#!/no/such/interpreter -x\n",
    # Closes its output at once but lives on: ending the request must end it.
    "cgi-bin/linger.cgi": SH + "printf 'Content-Type: text/plain\\r\\n\\r\\nbye'\n"
                               "exec >&- 2>&-\nexec sleep 60\n",
}

ENV_PREFIX = ["SERVER_NAME", "GATEWAY_INTERFACE", "SERVER_PROTOCOL", "REDIRECT_STATUS",
              "SERVER_PORT", "SERVER_ROOT", "DOCUMENT_ROOT", "REQUEST_METHOD", "REMOTE_ADDR",
              "REMOTE_PORT", "REQUEST_URI", "SCRIPT_NAME", "SCRIPT_FILENAME",
              "PATH_TRANSLATED", "HTTPS"]

SERVER = None


def site():
    global SERVER
    if SERVER is None:
        SERVER = t.prepare_server(options=[("cgi_env", "A=1,B=2")], files=PROGRAMS)
        for rel in PROGRAMS:
            path = os.path.join(SERVER.docroot, rel)
            os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)
        t.launch(SERVER)
        t.check(t.wait_for_port(SERVER.port, SERVER.proc), "server did not start")
    return SERVER


def get(path, headers=(), method="GET", body=b""):
    head = "%s %s HTTP/1.1\r\nHost: x\r\n" % (method, path)
    for h in headers:
        head += h + "\r\n"
    return t.without_date(t.raw_request(site().port, head.encode() + b"\r\n" + body, timeout=20))


def env_of(raw):
    status, _, body = t.split_response(raw)
    t.check_equal(status, "HTTP/1.1 200 OK", "status line")
    return [line for line in body.decode().split("\n") if line]


def children_of(pid):
    out = subprocess.run(["ps", "-o", "pid=,stat=", "--ppid", str(pid)],
                         stdout=subprocess.PIPE, universal_newlines=True).stdout
    return [line.split() for line in out.splitlines() if line.strip()]


@t.case
def exact_response_of_a_shell_program():
    t.check_equal(get("/cgi-bin/hello.cgi"),
                  b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\nhello", "response")


@t.case
def bare_line_feed_headers():
    t.check_equal(get("/cgi-bin/lf.cgi"),
                  b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nX-One: 1\r\n\r\nbare\nlines\n",
                  "response")


@t.case
def status_header_sets_the_status():
    t.check_equal(get("/cgi-bin/status.cgi?q=s"),
                  b"HTTP/1.1 404 OK\r\nStatus: 404 Not Found\r\nContent-Type: text/plain"
                  b"\r\n\r\nmissing", "response")
    lines = [l for l in t.log_lines(site().access_log) if "/cgi-bin/status.cgi" in l]
    t.check(len(lines) == 1 and '"GET /cgi-bin/status.cgi HTTP/1.1" 404 7 ' in lines[0],
            "access log: %r" % lines)


@t.case
def environment_of_a_get():
    srv = site()
    env = env_of(get("/cgi-bin/env.cgi?x=1", ["X-Forwarded-For: a", "User-Agent: e2e"]))
    names = [v.split("=", 1)[0] for v in env]
    t.check_equal(names[:len(ENV_PREFIX)], ENV_PREFIX, "fixed variables in order")
    for expected in ["QUERY_STRING=x=1", "REQUEST_URI=/cgi-bin/env.cgi",
                     "SCRIPT_NAME=/cgi-bin/env.cgi", "DOCUMENT_ROOT=" + srv.docroot,
                     "SERVER_ROOT=" + srv.docroot, "REMOTE_ADDR=127.0.0.1",
                     "SERVER_PORT=%d" % srv.port, "HTTPS=off", "REQUEST_METHOD=GET",
                     "GATEWAY_INTERFACE=CGI/1.1", "REDIRECT_STATUS=200",
                     "SCRIPT_FILENAME=" + os.path.join(srv.docroot, "cgi-bin", "env.cgi"),
                     "HTTP_X_FORWARDED_FOR=a", "HTTP_USER_AGENT=e2e", "HTTP_HOST=x"]:
        t.check(expected in env, "%s missing from %r" % (expected, env))
    t.check(not any(v.startswith("CONTENT_LENGTH=") for v in env), "CONTENT_LENGTH on a GET")
    t.check(not any(v.startswith("CONTENT_TYPE=") for v in env), "CONTENT_TYPE on a GET")
    t.check_equal(env[-2:], ["A=1", "B=2"], "cgi_env last")
    t.check(env.index("QUERY_STRING=x=1") < env.index("HTTP_HOST=x") < env.index("A=1"),
            "order: %r" % env)
    remote_port = int([v for v in env if v.startswith("REMOTE_PORT=")][0].split("=")[1])
    t.check(0 < remote_port < 65536, "REMOTE_PORT")


@t.case
def environment_overflow_keeps_the_first_variables():
    headers = ["X-Many-%02d: %d" % (i, i) for i in range(60)]
    env = env_of(get("/cgi-bin/env.cgi", headers))
    t.check_equal(len(env), 62, "variables kept")
    t.check_equal([v.split("=", 1)[0] for v in env[:len(ENV_PREFIX)]], ENV_PREFIX, "prefix")
    many = [v for v in env if v.startswith("HTTP_X_MANY_")]
    t.check_equal(many, ["HTTP_X_MANY_%02d=%d" % (i, i) for i in range(len(many))],
                  "headers kept in order")
    t.check("A=1" not in env and "B=2" not in env, "custom variables past the limit")
    # Text limit: a few long values use up the 4094 bytes; later short
    # variables still fit.
    env = env_of(get("/cgi-bin/env.cgi", ["X-Long-%d: %s" % (i, "v" * 1500) for i in range(4)]))
    longs = [v for v in env if v.startswith("HTTP_X_LONG_")]
    t.check(0 < len(longs) < 4, "long headers kept: %d" % len(longs))
    t.check_equal(longs, ["HTTP_X_LONG_%d=%s" % (i, "v" * 1500) for i in range(len(longs))],
                  "long headers in order")
    t.check_equal(env[-2:], ["A=1", "B=2"], "short variables after the dropped ones")
    t.check(sum(len(v) + 1 for v in env) <= 4094, "text limit")


@t.case
def large_post_is_echoed_by_perl():
    body = bytes((i * 7 + 3) % 256 for i in range(200 * 1024))
    raw = get("/cgi-bin/echo.pl", ["Content-Length: %d" % len(body),
                                   "Content-Type: application/octet-stream"],
              method="POST", body=body)
    status, headers, echoed = t.split_response(raw)
    t.check_equal(status, "HTTP/1.1 200 OK", "status line")
    t.check_equal(headers.get("x-perl"), "POST %d" % len(body), "X-Perl")
    t.check(echoed == body, "echoed body differs (%d bytes back)" % len(echoed))


@t.case
def program_reading_its_input_to_the_end_finishes():
    started = time.time()
    t.check_equal(get("/cgi-bin/drain.cgi", ["Content-Length: 5"], method="POST",
                      body=b"abcde"),
                  b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n[abcde]", "POST")
    t.check_equal(get("/cgi-bin/drain.cgi"),
                  b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n[]", "GET")
    t.check(time.time() - started < 15, "took too long")


def check_500(raw, detail):
    body = ("Error 500: Internal Server Error\n" + detail).encode()
    t.check_equal(raw, b"HTTP/1.1 500 Internal Server Error\r\nContent-Type: text/plain\r\n"
                  b"Content-Length: %d\r\nConnection: close\r\n\r\n" % len(body) + body,
                  "500 response")


@t.case
def malformed_or_missing_headers():
    check_500(get("/cgi-bin/silent.cgi"), "CGI program sent malformed HTTP headers: []")
    check_500(get("/cgi-bin/noblank.cgi"), "CGI program sent malformed HTTP headers: [hello\n]")
    # 8192 bytes without a blank line: the detail is too long for the body.
    raw = get("/cgi-bin/endless.cgi")
    t.check(raw.startswith(b"HTTP/1.1 500 Internal Server Error\r\n"), raw[:100])
    t.check(raw.endswith(b"\r\n\r\nError 500: Internal Server Error\n"), raw[-100:])


@t.case
def program_that_cannot_start_gets_500():
    check_500(get("/cgi-bin/nostart.cgi"),
              "Cannot start CGI program [/no/such/interpreter -x nostart.cgi]: "
              "No such file or directory")


@t.case
def head_and_other_methods():
    body = b"Error 501: Not Implemented\nMethod HEAD is not implemented"
    t.check_equal(get("/cgi-bin/hello.cgi", method="HEAD"),
                  b"HTTP/1.1 501 Not Implemented\r\nContent-Type: text/plain\r\n"
                  b"Content-Length: %d\r\nConnection: close\r\n\r\n" % len(body) + body, "HEAD")
    raw = get("/cgi-bin/echo.pl", method="POST")
    t.check(raw.startswith(b"HTTP/1.1 411 Length Required\r\n"), raw[:80])


@t.case
def no_children_left_behind():
    srv = site()
    for i in range(40):
        path = "/cgi-bin/linger.cgi" if i % 4 == 0 else "/cgi-bin/hello.cgi"
        raw = get(path)
        t.check(raw.startswith(b"HTTP/1.1 200 OK\r\n"), raw[:80])
    # The answer is written before the child is collected: allow a moment,
    # far less than the lingering program would live on its own.
    end = time.time() + 10
    while children_of(srv.proc.pid) and time.time() < end:
        time.sleep(0.2)
    t.check_equal(children_of(srv.proc.pid), [], "children of the server")


@t.case
def php_through_cgi_interp():
    php = shutil.which("php-cgi")
    t.check(php is not None, "php-cgi is not installed")
    srv = t.start_server(options=[("cgi_interp", php)], files={
        "app/page.php": "<?php header('X-Php: yes'); "
                        "echo 'php ', 1 + 2, ' ', $_GET['q'], ' ', $_SERVER['REQUEST_METHOD'];"})
    try:
        raw = t.raw_request(srv.port, b"GET /app/page.php?q=v HTTP/1.1\r\nHost: x\r\n\r\n",
                            timeout=20)
        status, headers, body = t.split_response(raw)
        t.check_equal(status, "HTTP/1.1 200 OK", "status line")
        t.check_equal(headers.get("x-php"), "yes", "X-Php")
        t.check(headers.get("content-type", "").startswith("text/html"), headers)
        t.check_equal(body, b"php 3 v GET", "body")
    finally:
        t.stop_server(srv, expect_exit=None)
        t.remove_server_dir(srv)


@t.case
def error_log_has_only_the_expected_lines():
    srv = site()
    t.stop_server(srv)
    t.check_no_unexpected_errors(srv, allowed=[
        r": Error 500: Internal Server Error$", r": Error 501: Not Implemented$",
        r": Error 411: Length Required$", r"env\.cgi: vsnprintf error$",
        r"endless\.cgi: vsnprintf error$",
        r": spawn_process: CreateProcess\(/no/such/interpreter -x nostart\.cgi\): 2$"])
    lines = t.read_error_log(srv)
    t.check(any(re.search(r"spawn_process: CreateProcess\(/no/such/interpreter -x "
                          r"nostart\.cgi\): 2$", l) for l in lines), lines)


# ---------------------------------------------------------------- Windows build

WIN_SERVER = None


def win_site():
    """A server whose "cgi_interp" is a program built with mingw."""
    global WIN_SERVER
    if WIN_SERVER is None:
        prepared = t.prepare_server(files={
            "cgi-bin/report.cgi": "first line of the script\r\n"})
        exe = os.path.join(prepared.dir, "echo_cgi.exe")
        source = os.path.join(t.SOURCE_DIR, "tests", "fixtures", "cgi", "echo_cgi.c")
        r = subprocess.run(["i686-w64-mingw32-gcc", "-O1", "-static", "-o", exe, source],
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        t.check(r.returncode == 0, "mingw build failed: %s" % r.stdout.decode())
        with open(os.path.join(prepared.dir, "crvnwebserver.conf"), "a") as f:
            f.write("cgi_interp %s\n" % t.host_path(exe))
        WIN_SERVER = t.launch(prepared)
        t.check(t.wait_for_port(WIN_SERVER.port, WIN_SERVER.proc), "server did not start")
    return WIN_SERVER


def win_get(path, headers=(), method="GET", body=b""):
    head = "%s %s HTTP/1.1\r\nHost: x\r\n" % (method, path)
    for h in headers:
        head += h + "\r\n"
    return t.without_date(t.raw_request(win_site().port, head.encode() + b"\r\n" + body,
                                        timeout=60))


def win_compiled_program_get_and_post():
    t.check_equal(win_get("/cgi-bin/report.cgi?x=1"),
                  b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nX-Method: GET\r\n\r\n"
                  b"query=x=1\nscript=report.cgi\nfirst=first line of the script\nlength=-\n"
                  b"got=0\nbody=", "GET")
    body = bytes(range(256)) * 300
    raw = win_get("/cgi-bin/report.cgi", ["Content-Length: %d" % len(body)], "POST", body)
    t.check_equal(raw, b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nX-Method: POST\r\n"
                  b"\r\nquery=-\nscript=report.cgi\nfirst=first line of the script\n"
                  b"length=%d\ngot=%d\nbody=" % (len(body), len(body)) + body, "POST")


def win_cmd_program_from_its_hash_bang_line():
    srv = t.start_server(files={
        "cmd/hello.cgi": "#!cmd /q /c hello.bat\r\n",
        "cmd/hello.bat": "@echo Content-Type: text/plain\r\n@echo.\r\n"
                         "@echo hello from cmd %QUERY_STRING% %1\r\n",
        "cmd/quiet.cgi": "#!cmd /q /c rem\r\n",
        "cmd/nostart.cgi": "#!C:\\no-such-dir\\interp.exe\r\n"})
    try:
        raw = t.raw_request(srv.port, b"GET /cmd/hello.cgi?q HTTP/1.1\r\n\r\n", timeout=60)
        t.check_equal(t.without_date(raw).replace(b"\r\n", b"\n"),
                      b"HTTP/1.1 200 OK\nContent-Type: text/plain\n\nhello from cmd q hello.cgi\n",
                      "response")
        raw = t.raw_request(srv.port, b"GET /cmd/quiet.cgi HTTP/1.1\r\n\r\n", timeout=60)
        check_500(t.without_date(raw), "CGI program sent malformed HTTP headers: []")
        raw = t.raw_request(srv.port, b"GET /cmd/nostart.cgi HTTP/1.1\r\n\r\n", timeout=60)
        status, _, body = t.split_response(raw)
        t.check_equal(status, "HTTP/1.1 500 Internal Server Error", "status line")
        prefix = b"Error 500: Internal Server Error\nCannot start CGI program " \
                 b"[C:\\no-such-dir\\interp.exe nostart.cgi]: "
        t.check(body.startswith(prefix) and len(body) > len(prefix), body)
    finally:
        t.stop_server(srv, expect_exit=None)
        t.remove_server_dir(srv)


def win_no_unexpected_errors():
    srv = win_site()
    t.stop_server(srv)
    t.check_no_unexpected_errors(srv)


NATIVE_TESTS = list(t.TESTS)
WIN_TESTS = [win_compiled_program_get_and_post, win_cmd_program_from_its_hash_bang_line,
             win_no_unexpected_errors]

if __name__ == "__main__":
    try:
        t.main(WIN_TESTS if t.IS_WINE else NATIVE_TESTS)
    finally:
        for srv in (SERVER, WIN_SERVER):
            if srv is not None:
                t.kill_server(srv)
                t.remove_server_dir(srv)
