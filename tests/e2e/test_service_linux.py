"""The service host on Linux: service mode speaking the systemd notification
protocol, installation as a systemd unit through systemctl, the switches'
messages on standard error, and desktop mode's log lines."""

import os
import signal
import socket
import stat
import sys
import tempfile
import time

from crvn_testlib import (IS_WINE, VERSION_TEXT, case, check, check_equal, curl, kill_server,
                          launch, main, prepare_server, remove_server_dir, run_program,
                          wait_for_port)

USAGE = ("Usage: crvnwebserver [options]\n\nOptions:\n\t-install\t- Install the webserver.\n"
         "\t-start\t- Start the webserver.\n\t-stop\t- Stop the webserver.\n"
         "\t-uninstall\t- Uninstall the webserver.\n"
         "\t-desktop\t- Run as a desktop application - (for debugging only).\n")


def receive(sock, until, timeout=15):
    """Datagrams up to and including the first that contains until."""
    got = []
    end = time.time() + timeout
    while time.time() < end:
        sock.settimeout(max(0.1, end - time.time()))
        try:
            data = sock.recv(4096).decode()
        except socket.timeout:
            break
        got.append(data)
        if until in data:
            return got
    raise AssertionError("no %r among %r" % (until, got))


def run_service(address, bind_to):
    srv = prepare_server()
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    try:
        sock.bind(bind_to)
        os.environ["NOTIFY_SOCKET"] = address
        try:
            launch(srv, ())
        finally:
            del os.environ["NOTIFY_SOCKET"]
        started = receive(sock, "READY=1")
        # Ready means listening: one attempt, at once.
        with socket.create_connection(("127.0.0.1", srv.port), timeout=5):
            pass
        check_equal(started, ["STATUS=Starting (checkpoint 1)", "STATUS=Starting (checkpoint 2)",
                              "READY=1\nSTATUS=Running\nMAINPID=%d" % srv.proc.pid],
                    "start reports")
        code, answer = curl(srv, "/")
        check(code == 0 and answer.startswith(b"HTTP/1.1 "), answer[:80])
        srv.proc.send_signal(signal.SIGTERM)
        stopping = receive(sock, "STATUS=Stopped")
        check_equal(stopping[:2], ["STOPPING=1\nSTATUS=Stopping (checkpoint 1)\n"
                                   "EXTEND_TIMEOUT_USEC=2000000",
                                   "STOPPING=1\nSTATUS=Stopping (checkpoint 2)\n"
                                   "EXTEND_TIMEOUT_USEC=2000000"], "stop reports")
        check_equal(srv.proc.wait(timeout=30), 0, "exit status")
        code, _ = curl(srv, "/", timeout=3)
        check(code != 0, "port still answers after the stop")
    finally:
        sock.close()
        kill_server(srv)
        remove_server_dir(srv)


@case
def service_mode_notifies_ready_and_stopping_and_stops_on_sigterm():
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "notify")
        run_service(path, path)


@case
def service_mode_reaches_an_abstract_notify_socket():
    name = "crvn-notify-%d" % os.getpid()
    run_service("@" + name, "\0" + name)


@case
def service_mode_reports_a_failed_start_and_exits_1():
    srv = prepare_server()
    os.environ["NOTIFY_SOCKET"] = os.path.join(srv.dir, "nobody-listens")
    try:
        code, out, err = run_program([], srv)
    finally:
        del os.environ["NOTIFY_SOCKET"]
        remove_server_dir(srv)
    # The error event goes to syslog and on to the library logger (stderr).
    check_equal((code, out, err), (1, "", ">>0:Corvane WebServer:0:3::Fail error while starting "
                                          "service #1: No such file or directory"), "failed start")


@case
def service_mode_with_its_port_taken_never_reports_ready():
    srv = prepare_server()
    taken = socket.socket()
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    try:
        taken.bind(("127.0.0.1", srv.port))
        taken.listen(1)
        path = os.path.join(srv.dir, "notify")
        sock.bind(path)
        os.environ["NOTIFY_SOCKET"] = path
        try:
            code, _, err = run_program([], srv)
        finally:
            del os.environ["NOTIFY_SOCKET"]
        reports = []
        sock.settimeout(0.5)
        try:
            while True:
                reports.append(sock.recv(4096).decode())
        except socket.timeout:
            pass
        check_equal(reports, ["STATUS=Starting (checkpoint 1)", "STATUS=Starting (checkpoint 2)",
                              "STATUS=Failed to start (exit status 1)"], "reports")
        check_equal(code, 1, "exit status")
        line = "crvnwebserver: cannot listen on 127.0.0.1:%d: address already in use" % srv.port
        check(line + "\n" in err, err)
        with open(srv.error_log) as f:
            check(line in f.read(), "the reason in the error log")
    finally:
        sock.close()
        taken.close()
        kill_server(srv)
        remove_server_dir(srv)


class Units:
    """A temporary unit directory and a systemctl stand-in on PATH that
    records its arguments and exits with $FAKE_SYSTEMCTL_STATUS for a verb
    named in $FAKE_SYSTEMCTL_FAIL."""

    def __init__(self):
        self.srv = prepare_server(default_options=False)
        self.units = os.path.join(self.srv.dir, "units")
        os.makedirs(self.units)
        bindir = os.path.join(self.srv.dir, "fakebin")
        os.makedirs(bindir)
        self.calls = os.path.join(self.srv.dir, "calls.txt")
        stub = os.path.join(bindir, "systemctl")
        with open(stub, "w") as f:
            f.write('#!/bin/sh\necho "$*" >> "%s"\n'
                    'if [ "$1" = "$FAKE_SYSTEMCTL_FAIL" ]; then exit 3; fi\nexit 0\n' % self.calls)
        os.chmod(stub, stat.S_IRWXU)
        self.path = bindir + os.pathsep + os.environ.get("PATH", "")

    def run(self, switch, fail=""):
        env = {"CRVN_SYSTEMD_UNIT_DIR": self.units, "PATH": self.path, "FAKE_SYSTEMCTL_FAIL": fail}
        saved = {k: os.environ.get(k) for k in env}
        os.environ.update(env)
        try:
            code, out, err = run_program([switch], self.srv)
        finally:
            for k, v in saved.items():
                if v is None:
                    os.environ.pop(k, None)
                else:
                    os.environ[k] = v
        return code, out + err

    def take_calls(self):
        if not os.path.exists(self.calls):
            return []
        with open(self.calls) as f:
            lines = f.read().splitlines()
        os.remove(self.calls)
        return lines

    def unit_file(self):
        return os.path.join(self.units, "crvnwebserver.service")


@case
def install_writes_the_unit_and_the_switches_drive_systemctl():
    u = Units()
    try:
        check_equal(u.run("-start"), (1, "failed to connect to service: "
                                      "Service does not exist on this machine.\n"), "start unknown")
        check_equal(u.run("-uninstall"),
                    (1, "Service appears not to be installed on this machine!\n"), "uninstall unknown")
        check_equal(u.take_calls(), [], "systemctl calls without a unit")

        check_equal(u.run("-INSTALL"), (0, ""), "install")
        check_equal(u.take_calls(), ["daemon-reload", "enable crvnwebserver.service"], "calls")
        with open(u.unit_file()) as f:
            check_equal(f.read(),
                        "[Unit]\nDescription=Corvane WebServer - HTTP webserver\n"
                        "After=network.target\n\n[Service]\nType=notify\n"
                        "ExecStartPre=\"%s\" -check\nExecStart=\"%s\"\n"
                        "ExecReload=/bin/kill -HUP $MAINPID\nRestart=on-failure\n\n"
                        "[Install]\nWantedBy=multi-user.target\n"
                        % (u.srv.program, u.srv.program), "unit text")
        check_equal(u.run("-install"), (1, "This service appears installed already\n"), "twice")

        check_equal(u.run("-start"), (0, ""), "start")
        check_equal(u.run("-stop"), (0, ""), "stop")
        check_equal(u.take_calls(), ["start crvnwebserver.service", "stop crvnwebserver.service"],
                    "start and stop calls")
        check_equal(u.run("-start", fail="start"),
                    (1, "Request to start the service failed: systemctl exited with status 3\n"),
                    "failed start")
        check_equal(u.run("-stop", fail="stop"),
                    (1, "Request to stop the service failed: systemctl exited with status 3\n"),
                    "failed stop")
        check_equal(u.run("-uninstall", fail="disable"),
                    (1, "fatal error while deleting service: systemctl exited with status 3\n"),
                    "failed disable")
        check(os.path.exists(u.unit_file()), "unit removed although disable failed")
        u.take_calls()

        check_equal(u.run("-uninstall"), (0, ""), "uninstall")
        check_equal(u.take_calls(), ["disable crvnwebserver.service", "daemon-reload"], "calls")
        check(not os.path.exists(u.unit_file()), "unit file left behind")

        check_equal(u.run("-install", fail="enable"),
                    (1, "Failed to register service - systemctl exited with status 3\n"),
                    "failed enable")
        check(not os.path.exists(u.unit_file()), "unit left after a failed enable")
    finally:
        remove_server_dir(u.srv)


@case
def switch_messages_on_standard_error():
    version = VERSION_TEXT
    for args, expected in [(["-foo"], "unknown option -foo\n\n" + USAGE),
                           (["-homedir", "x"], "unknown option -homedir\n\n" + USAGE),
                           (["install"], "unknown option install\n\n" + USAGE),
                           (["-version"], version), (["--version"], version), (["-V"], version),
                           (["-desktop", "-VERSION"], version)]:
        code, out, err = run_program(args)
        check_equal((code, out, err), (1, "", expected), " ".join(args))
    for args in (["-h"], ["--help"]):
        code, out, err = run_program(args)
        check_equal(code, 1, "help exit status")
        check("  -A <htpasswd_file> <realm> <user> <passwd>\n" in err, err)
        check("  -ports\tListening ports\n" in err and "  -root\t\tWeb root directory\n" in err, err)


@case
def desktop_mode_writes_log_lines_to_the_terminal():
    srv = prepare_server()
    try:
        launch(srv, ("-desktop",))
        check(wait_for_port(srv.port, srv.proc), "not serving")
        srv.proc.send_signal(signal.SIGINT)
        check_equal(srv.proc.wait(timeout=30), 0, "exit status")
        check_equal(srv.stderr(), "Information: listening on http://127.0.0.1:%d/\n"
                    "Information: Corvane WebServer stopped\n" % srv.port, "terminal lines")
    finally:
        kill_server(srv)
        remove_server_dir(srv)


if __name__ == "__main__":
    if IS_WINE:
        print("the systemd service host is the Linux program's: nothing to run under wine")
        sys.exit(77)
    main()
