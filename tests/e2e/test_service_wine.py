"""The Windows service under wine's service manager: install, start, HTTP,
stop, uninstall through the program's own switches, their messages, and the
event source's registry values. Message boxes cannot show here (no display):
their texts are read on standard error, where the program writes them too."""

import os
import socket
import sys

from crvn_testlib import (IS_WINE, case, check, check_equal, curl, free_port, host_path,
                          log_lines, main, prepare_server, program_path, remove_server_dir,
                          wait_for_port, write_config, write_files, VERSION_TEXT)
from wine_lib import Session, wait_until

USAGE = ("Usage: crvnwebserver [options]\n\nOptions:\n\t-install\t- Install the webserver.\n"
         "\t-start\t- Start the webserver.\n\t-stop\t- Stop the webserver.\n"
         "\t-uninstall\t- Uninstall the webserver.\n"
         "\t-desktop\t- Run as a desktop application - (for debugging only).\n")
SERVICE = "Corvane WebServer"
EVENT_KEY = "HKLM\\System\\CurrentControlSet\\Services\\EventLog\\Application\\" + SERVICE


@case
def service_installs_starts_serves_stops_and_uninstalls():
    srv = prepare_server()
    session = Session()
    try:
        session.boot()

        def switch(*args):
            return session.run(srv.program, args, srv.dir)

        check_equal(switch("-start"), (1, "failed to connect to service: "
                                       "Service does not exist on this machine.\n"), "unknown")
        check_equal(switch("-INSTALL"), (0, ""), "install")
        check_equal(switch("-install"), (1, "This service appears installed already\n"), "twice")
        check_equal(switch("-desktop", "-start"), (0, ""), "start")
        code, out = session.tool(["wine", "sc", "query", SERVICE])
        check("RUNNING" in out, out)
        # Running is reported once the port is open: no waiting for it.
        check(wait_for_port(srv.port, timeout=1), "service does not listen on %d" % srv.port)
        code, answer = curl(srv, "/")
        check(code == 0 and answer.startswith(b"HTTP/1.1 "), answer[:80])
        check_equal(switch("-start"), (0, ""), "start while running")

        code, out = session.tool(["wine", "reg", "query", EVENT_KEY])
        check("EventMessageFile    REG_SZ    %s" % host_path(srv.program) in out, out)
        check("TypesSupported    REG_DWORD    0x7" in out, out)

        check_equal(switch("-stop"), (0, ""), "stop")
        check(wait_until(lambda: curl(srv, "/", timeout=2)[0] != 0, 10), "port still open")
        check_equal(switch("-stop"), (0, ""), "stop when stopped")
        check_equal(switch("-uninstall"), (0, ""), "uninstall")
        code, out = session.tool(["wine", "sc", "query", SERVICE])
        check(code != 0, "service still known: " + out)
        check_equal(switch("-uninstall"),
                    (1, "Service appears not to be installed on this machine!\n"), "again")
        check_equal(switch("-stop"), (1, "failed to connect to service: "
                                      "Service does not exist on this machine.\n"), "stop unknown")
    finally:
        session.run(srv.program, ["-stop"], srv.dir)
        session.run(srv.program, ["-uninstall"], srv.dir)
        session.close()
        remove_server_dir(srv)


@case
def service_with_its_port_taken_is_never_reported_running():
    srv = prepare_server()
    taken = socket.socket()
    session = Session()
    try:
        taken.bind(("127.0.0.1", srv.port))
        taken.listen(1)
        session.boot()
        check_equal(session.run(srv.program, ["-install"], srv.dir), (0, ""), "install")
        check_equal(session.run(srv.program, ["-start"], srv.dir),
                    (1, "The service stopped while starting (exit status 1): "
                        "its error log, %s, tells why.\n" % host_path(srv.error_log)), "start")
        code, out = session.tool(["wine", "sc", "query", SERVICE])
        check("STOPPED" in out and "RUNNING" not in out, out)
        with open(srv.error_log) as f:
            log = f.read()
        check("crvnwebserver: cannot listen on 127.0.0.1:%d: " % srv.port in log, log)
    finally:
        taken.close()
        session.run(srv.program, ["-stop"], srv.dir)
        session.run(srv.program, ["-uninstall"], srv.dir)
        session.close()
        remove_server_dir(srv)


@case
def switches_show_their_messages_and_the_dispatcher_fails_outside_the_manager():
    srv = prepare_server(default_options=False)
    session = Session()
    try:
        session.boot()
        for args in (["-foo"], ["-homedir", "x"]):
            check_equal(session.run(srv.program, args, srv.dir),
                        (1, "unknown option %s\n\n%s" % (args[0], USAGE)), " ".join(args))
        for args in (["-version"], ["--version"], ["-V"]):
            check_equal(session.run(srv.program, args, srv.dir),
                        (1, VERSION_TEXT), " ".join(args))
        code, err = session.run(srv.program, ["--help"], srv.dir)
        check(code == 1 and "  -ports\tListening ports\n" in err, err)
        # Without a service manager behind it the dispatcher gives up: the
        # error event's text also reaches the library logger on stderr.
        check_equal(session.run(srv.program, [], srv.dir),
                    (1, ">>0:Corvane WebServer:0:3::StartServiceCtrlDispatcher() - failed "
                        "Error Code: 1063"), "service mode by hand")
    finally:
        session.close()
        remove_server_dir(srv)


PARAMCHANGE = 6


def body_of(srv_or_port, path):
    code, answer = curl(srv_or_port, path, timeout=5)
    return answer.partition(b"\r\n\r\n")[2] if code == 0 else None


@case
def parameter_change_reloads_the_configuration():
    srv = prepare_server(files={"a.txt": "one"})
    second_root = os.path.join(srv.dir, "second")
    write_files(second_root, {"a.txt": "two"})
    new_port = free_port()
    session = Session()
    try:
        session.boot()

        def switch(*args):
            return session.run(srv.program, args, srv.dir)

        def control(code):
            return session.run(program_path("svccontrol"), [SERVICE, str(code)], srv.dir)

        check_equal(switch("-install"), (0, ""), "install")
        check_equal(switch("-start"), (0, ""), "start")
        check_equal(body_of(srv, "/a.txt"), b"one", "before the reload")
        write_config(os.path.join(srv.dir, "crvnwebserver.conf"),
                     [("error_log", host_path(srv.error_log)), ("root", host_path(second_root)),
                      ("idle_time", "1"), ("ports", "127.0.0.1:%d" % new_port)])
        # Running: stop, shutdown and the parameter change are accepted.
        check_equal(control(PARAMCHANGE), (0, "state=4 accepted=13\n"), "control")
        check(wait_until(lambda: body_of(new_port, "/a.txt") == b"two", 30),
              "new root not served on the new port")
        check(wait_until(lambda: curl(srv, "/", timeout=2)[0] != 0, 10), "old port still open")

        # A configuration with a fault is refused whole: the running one stays.
        write_config(os.path.join(srv.dir, "crvnwebserver.conf"),
                     [("error_log", host_path(srv.error_log)), ("root", host_path(srv.docroot)),
                      ("ports", "127.0.0.1:99999")])
        check_equal(control(PARAMCHANGE), (0, "state=4 accepted=13\n"), "control")
        check(wait_until(lambda: any("99999" in l for l in log_lines(srv.error_log)), 30),
              "refusal not logged: %r" % log_lines(srv.error_log))
        check_equal(body_of(new_port, "/a.txt"), b"two", "after a refused reload")
        check_equal(switch("-stop"), (0, ""), "stop")
    finally:
        session.run(srv.program, ["-stop"], srv.dir)
        session.run(srv.program, ["-uninstall"], srv.dir)
        session.close()
        remove_server_dir(srv)


@case
def program_carries_the_event_message_table():
    with open(program_path(), "rb") as f:
        image = f.read()
    # One block holding message 1 only, whose ANSI text is %1 CR LF.
    table = (b"\x01\x00\x00\x00" b"\x01\x00\x00\x00\x01\x00\x00\x00\x10\x00\x00\x00"
             b"\x0c\x00\x00\x00%1\r\n\x00\x00\x00\x00")
    check(table in image, "no message table with message 1 = %1 CR LF")


if __name__ == "__main__":
    if not IS_WINE:
        print("the Windows service needs wine: nothing to run in this build")
        sys.exit(77)
    main()
