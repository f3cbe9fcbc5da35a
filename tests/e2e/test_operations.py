"""What an operator does with a running server: check a configuration, reload
it (SIGHUP; the parameter-change control under wine is in the service test),
reopen the logs after a rotation (SIGUSR1), and read why a start failed."""

import os
import signal
import stat
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from crvn_testlib import (IS_WINE, case, check, check_equal, curl, kill_server,  # noqa: E402
                          log_lines, main, remove_server_dir, start_server, stop_server,
                          wait_for_port)


def get(srv, path="/"):
    code, answer = curl(srv, path, timeout=5)
    check(code == 0, "curl %s: exit %d" % (path, code))
    return answer


def status_of(answer):
    return answer.split(b"\r\n", 1)[0].decode()


@case
def blanks_before_a_comment_are_not_part_of_the_value():
    srv = start_server(files={"d/a.txt": "a"}, config_lines=["dir_list yes # listings on"])
    try:
        answer = get(srv, "/d/")
        check(status_of(answer) == "HTTP/1.1 200 OK" and b"a.txt" in answer, answer[:300])
    finally:
        kill_server(srv)
        remove_server_dir(srv)


@case
def usr1_reopens_the_logs_and_other_signals_leave_the_server_running():
    if IS_WINE:
        return  # POSIX signals
    srv = start_server(files={"a.txt": "a"})
    try:
        get(srv, "/a.txt")
        os.rename(srv.access_log, srv.access_log + ".1")
        os.rename(srv.error_log, srv.error_log + ".1")
        srv.proc.send_signal(signal.SIGUSR1)
        deadline = time.time() + 10
        while time.time() < deadline and not os.path.exists(srv.access_log):
            time.sleep(0.05)
        check(os.path.exists(srv.access_log), "no new access log")
        # A created log is the owner's and its group's only.
        for path in (srv.access_log, srv.error_log):
            check_equal(stat.S_IMODE(os.stat(path).st_mode), 0o640, "mode of %s" % path)
        get(srv, "/missing.txt")
        check_equal([l.split('"')[1] for l in log_lines(srv.access_log)],
                    ["GET /missing.txt HTTP/1.1"], "new access log")
        check_equal(len(log_lines(srv.access_log + ".1")), 1, "lines in the moved access log")
        check(any("/missing.txt" in l for l in log_lines(srv.error_log)), "new error log")
        check_equal(log_lines(srv.error_log + ".1"), [], "moved error log")

        for sig in (signal.SIGUSR2, signal.SIGALRM, signal.SIGPIPE, signal.SIGVTALRM,
                    signal.SIGPROF, signal.SIGIO, signal.SIGXFSZ):
            srv.proc.send_signal(sig)
        time.sleep(0.3)
        check(srv.proc.poll() is None, "ended by a signal: %r" % srv.proc.returncode)
        check_equal(status_of(get(srv, "/a.txt")), "HTTP/1.1 200 OK", "after the signals")
        stop_server(srv, signal.SIGQUIT)
    finally:
        kill_server(srv)
        remove_server_dir(srv)


main()
