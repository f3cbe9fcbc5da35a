"""What an operator does with a running server: check a configuration, reload
it (SIGHUP; the parameter-change control under wine is in the service test),
reopen the logs after a rotation (SIGUSR1), and read why a start failed."""

import os
import signal
import stat
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from crvn_testlib import (IS_WINE, case, check, check_equal, connect, curl,  # noqa: E402
                          free_port, host_path, kill_server, log_lines, main, read_all,
                          remove_server_dir, start_server, stop_server, wait_for_port,
                          write_config, write_files)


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


def wait_until(predicate, timeout=10):
    end = time.time() + timeout
    while time.time() < end:
        if predicate():
            return True
        time.sleep(0.1)
    return predicate()


def body_of(port, path):
    code, answer = curl(port, path, timeout=5)
    return answer.partition(b"\r\n\r\n")[2] if code == 0 else None


def rewrite_config(srv, options):
    write_config(os.path.join(srv.dir, "crvnwebserver.conf"),
                 [("error_log", host_path(srv.error_log)), ("idle_time", "10")] + options)


@case
def hup_reloads_root_ports_and_acl_and_refuses_a_faulty_configuration():
    if IS_WINE:
        return  # POSIX signals; the parameter-change control is in the service test
    srv = start_server(files={"a.txt": "one"})
    second_root = os.path.join(srv.dir, "second")
    write_files(second_root, {"a.txt": "two"})
    old_port, new_port = srv.port, free_port()
    try:
        # A request under way on the old port when the reload comes.
        pending = connect(old_port)
        pending.sendall(b"GET /a.txt HTTP/1.0\r\n")
        rewrite_config(srv, [("root", second_root), ("ports", "127.0.0.1:%d" % new_port)])
        srv.proc.send_signal(signal.SIGHUP)
        check(wait_until(lambda: body_of(new_port, "/a.txt") == b"two"),
              "new root not served on the new port: %s" % srv.stderr())
        pending.sendall(b"\r\n")
        check(read_all(pending).startswith(b"HTTP/1.1 200 OK\r\n"), "the old connection ended")
        pending.close()
        check(wait_until(lambda: not wait_for_port(old_port, timeout=0.2)), "old port still open")

        # A listener that stays keeps its connections: only the root changes.
        kept = connect(new_port)
        kept.sendall(b"GET /a.txt HTTP/1.1\r\nHost: a\r\n\r\n")
        kept.settimeout(5)
        check(kept.recv(4096).endswith(b"two"), "first answer on the kept connection")
        rewrite_config(srv, [("root", srv.docroot), ("ports", "127.0.0.1:%d" % new_port)])
        srv.proc.send_signal(signal.SIGHUP)
        check(wait_until(lambda: body_of(new_port, "/a.txt") == b"one"), "root not changed back")
        kept.sendall(b"GET /a.txt HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n")
        check(read_all(kept).endswith(b"one"), "second answer on the kept connection")
        kept.close()

        # A fault anywhere refuses the whole configuration.
        rewrite_config(srv, [("root", second_root), ("ports", "127.0.0.1:%d" % new_port),
                             ("max_threads", "-5")])
        srv.proc.send_signal(signal.SIGHUP)
        check(wait_until(lambda: any("max_threads" in l for l in log_lines(srv.error_log))),
              "refusal not logged: %r" % log_lines(srv.error_log))
        check_equal(body_of(new_port, "/a.txt"), b"one", "after a refused reload")

        # An access list that shuts everybody out, then one that lets loopback in.
        rewrite_config(srv, [("root", srv.docroot), ("ports", "127.0.0.1:%d" % new_port),
                             ("acl", "-0.0.0.0/0")])
        srv.proc.send_signal(signal.SIGHUP)
        check(wait_until(lambda: body_of(new_port, "/a.txt") is None), "acl not applied")
        rewrite_config(srv, [("root", srv.docroot), ("ports", "127.0.0.1:%d" % new_port),
                             ("acl", "-0.0.0.0/0,+127.0.0.1")])
        srv.proc.send_signal(signal.SIGHUP)
        check(wait_until(lambda: body_of(new_port, "/a.txt") == b"one"), "acl not replaced")
        stop_server(srv)
    finally:
        kill_server(srv)
        remove_server_dir(srv)


main()
