"""What an operator does with a running server: check a configuration, reload
it (SIGHUP; the parameter-change control under wine is in the service test),
reopen the logs after a rotation (SIGUSR1), and read why a start failed."""

import os
import re
import signal
import socket
import stat
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from crvn_testlib import (IS_WINE, case, check, check_equal,  # noqa: E402
                          check_no_unexpected_errors, connect, curl, free_port, host_path,
                          kill_server, launch, log_lines, main, prepare_server, raw_request,
                          read_all, remove_server_dir, run_program, start_server, stop_server,
                          wait_for_port, wait_until, write_config, write_files)


def get(srv, path="/"):
    code, answer = curl(srv, path, timeout=5)
    check(code == 0, "curl %s: exit %d" % (path, code))
    return answer


def status_of(answer):
    return answer.split(b"\r\n", 1)[0].decode()


# (line of the file, the fault as -check names it)
FAULTS = [
    ("ports 127.0.0.1:99999", "cannot listen on 127.0.0.1:99999: port out of range 1-65535"),
    ("ports", "line 1 is invalid: no value after ports"),
    ("max_threads -5", "max_threads: expecting a whole number from 1 to 10000: [-5]"),
    ("idle_time abc", "idle_time: expecting a whole number from 0 to 86400: [abc]"),
    ("dir_list maybe # c", "dir_list: expecting yes or no: [maybe]"),
    ("root nowhere", "root: no such directory: [nowhere]"),
    ("acl +1.2.3", "acl +1.2.3: check_acl: subnet must be [+|-]x.x.x.x[/x]"),
    ("aliases /a", "Invalid list specified: [/a], expecting key1=value1,key2=value2,..."),
    ("bogus 1", "no such option: bogus"),
]


def expected_fault(fault):
    return "bad.conf: " + (fault if " is invalid" in fault else "line 1: " + fault)


@case
def check_names_each_fault_and_a_start_stops_at_it():
    srv = prepare_server(default_options=False)
    try:
        os.makedirs(os.path.join(srv.dir, "www"))
        port = free_port()
        write_config(os.path.join(srv.dir, "good.conf"),
                     [("ports", "127.0.0.1:%d" % port), ("root", "www"), ("dir_list", "no # c"),
                      ("error_log", "error.log")])
        good = os.path.realpath(os.path.join(srv.dir, "good.conf"))
        check_equal(run_program(["-check", "good.conf"], srv),
                    (0, "configuration ok: %s\n" % host_path(good), ""), "good file")
        check(not os.path.exists(os.path.join(srv.dir, "error.log")), "the check opened a log")
        check(not wait_for_port(port, timeout=0.5), "the check listens")
        for line, fault in FAULTS:
            write_config(os.path.join(srv.dir, "bad.conf"), [line])
            check_equal(run_program(["-check", "bad.conf"], srv),
                        (1, "", expected_fault(fault) + "\n"), "-check of %r" % line)
            code, _, err = run_program(["-desktop", "bad.conf"], srv)
            check_equal((code, err.split("\n")[0]), (1, "crvnwebserver: " + expected_fault(fault)),
                        "start with %r" % line)
        # Every fault at once, in the order of the file; the command line last.
        write_config(os.path.join(srv.dir, "bad.conf"), [line for line, _ in FAULTS[1:]])
        code, out, err = run_program(["-check", "bad.conf", "-ports", "0"], srv)
        faults = ["bad.conf: line %d%s%s" % (i + 1, "" if " is invalid" in f else ": ",
                                            f.replace("line 1", ""))
                  for i, (_, f) in enumerate(FAULTS[1:])]
        faults.append("command line -ports: cannot listen on 0: port out of range 1-65535")
        check_equal((code, out, err.split("\n")[:-1]), (1, "", faults), "all faults")
        # The command line overrides the file before the check.
        write_config(os.path.join(srv.dir, "bad.conf"), ["dir_list maybe", "root www"])
        check_equal(run_program(["-check", "bad.conf", "-dir_list", "yes"], srv)[:2],
                    (0, "configuration ok: %s\n" % host_path(os.path.realpath(
                        os.path.join(srv.dir, "bad.conf")))), "overridden")
    finally:
        kill_server(srv)
        remove_server_dir(srv)


@case
def check_without_a_file_reads_the_one_beside_the_program_itself():
    if IS_WINE:
        return  # links and the search path as a shell uses them: the Linux program's
    srv = prepare_server(default_options=False)
    try:
        real, link = os.path.join(srv.dir, "opt"), os.path.join(srv.dir, "sbin")
        os.makedirs(real)
        os.makedirs(link)
        program = os.path.join(real, "crvnwebserver")
        with open(os.path.join(os.environ["CRVN_BIN_DIR"], "crvnwebserver"), "rb") as f:
            data = f.read()
        with open(program, "wb") as f:
            f.write(data)
        os.chmod(program, 0o755)
        os.symlink(program, os.path.join(link, "crvnwebserver"))
        conf = os.path.join(real, "crvnwebserver.conf")
        # Called through the link, and by name through the search path, from
        # a folder of its own: the file beside the program is read, not the
        # defaults.
        calls = [([os.path.join(link, "crvnwebserver"), "-check"], None),
                 (["crvnwebserver", "-check"], dict(os.environ, PATH=link + ":/usr/bin:/bin"))]

        def check_all(expected, what):
            for args, env in calls:
                r = subprocess.run(args, cwd=srv.dir, env=env, capture_output=True, timeout=30)
                check_equal((r.returncode, r.stdout.decode(), r.stderr.decode()), expected,
                            "%s: %s" % (what, args[0]))

        check_all((1, "", "cannot open config file %s: No such file or directory\n" % conf),
                  "no file")
        write_config(conf, [("max_threads", "-5")])
        check_all((1, "", "%s: line 1: max_threads: expecting a whole number from 1 to 10000: "
                          "[-5]\n" % conf), "broken file")
        write_config(conf, [("ports", "127.0.0.1:%d" % free_port()), ("root", srv.dir)])
        check_all((0, "configuration ok: %s\n" % conf, ""), "good file")
    finally:
        remove_server_dir(srv)


@case
def a_start_on_a_taken_port_fails_and_says_so_in_the_error_log():
    srv = prepare_server(default_options=False)
    blocker = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    try:
        port = free_port()
        blocker.bind(("127.0.0.1", port))
        blocker.listen(1)
        # The ports before the error log, as in the shipped file.
        write_config(os.path.join(srv.dir, "crvnwebserver.conf"),
                     [("ports", "127.0.0.1:%d" % port), ("root", host_path(srv.docroot)),
                      ("error_log", host_path(srv.error_log))])
        code, _, err = run_program(["-desktop"], srv)
        message = "cannot listen on 127.0.0.1:%d: " % port
        check_equal(code, 1, "exit status")
        check(err.startswith("crvnwebserver: " + message), err)
        if not IS_WINE:
            check_equal(err.split("\n")[0], "crvnwebserver: %saddress already in use" % message,
                        "stderr")
        first = err.split("\n")[0]
        check(any(l.endswith("] " + first) for l in log_lines(srv.error_log)),
              "not in the error log: %r" % log_lines(srv.error_log))
    finally:
        blocker.close()
        kill_server(srv)
        remove_server_dir(srv)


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
        # The line is written once the answer is out.
        wait_until(lambda: log_lines(srv.access_log))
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


def body_of(port, path):
    code, answer = curl(port, path, timeout=5)
    return answer.partition(b"\r\n\r\n")[2] if code == 0 else None


def rewrite_config(srv, options):
    """A new file in the place of the old at once, as an editor saves it: a
    reload never reads half of it."""
    path = os.path.join(srv.dir, "crvnwebserver.conf")
    write_config(path + ".new",
                 [("error_log", host_path(srv.error_log)), ("idle_time", "10")] + options)
    os.replace(path + ".new", path)


def listener(port):
    """(connections waiting to be accepted, socket inode) of the listener on
    port, from ss; None when nothing listens there."""
    out = subprocess.run(["ss", "-Hltne", "sport = :%d" % port], stdout=subprocess.PIPE,
                         universal_newlines=True).stdout
    m = re.search(r"^LISTEN\s+(\d+)\s.*\bino:(\d+)", out, re.M)
    return (int(m.group(1)), m.group(2)) if m else None


def request_under_way(port):
    """A connection the server has taken in, its request not yet complete."""
    sock = connect(port)
    sock.sendall(b"GET /a.txt HTTP/1.0\r\n")
    check(wait_until(lambda: listener(port)[0] == 0), "connection not accepted")
    return sock


def finished(sock, body):
    sock.sendall(b"\r\n")
    answer = read_all(sock)
    sock.close()
    return answer.startswith(b"HTTP/1.1 200 OK\r\n") and answer.endswith(body)


@case
def hup_reloads_root_ports_and_acl_and_refuses_a_faulty_configuration():
    if IS_WINE:
        return  # POSIX signals; the parameter-change control is in the service test
    srv = start_server(files={"a.txt": "one"}, options=[("idle_time", "10")])
    second_root = os.path.join(srv.dir, "second")
    write_files(second_root, {"a.txt": "two"})
    old_port, new_port = srv.port, free_port()
    try:
        # Another port: the old listener closes; its connection's request,
        # complete only after the reload, is served under the new configuration.
        pending = request_under_way(old_port)
        rewrite_config(srv, [("root", second_root), ("ports", "127.0.0.1:%d" % new_port)])
        srv.proc.send_signal(signal.SIGHUP)
        check(wait_until(lambda: body_of(new_port, "/a.txt") == b"two"),
              "new root not served on the new port: %s" % srv.stderr())
        check(finished(pending, b"two"), "the connection under way was dropped")
        check(wait_until(lambda: listener(old_port) is None), "old port still open")

        # The same port: its listening socket stays, only the root changes.
        inode = listener(new_port)[1]
        pending = request_under_way(new_port)
        rewrite_config(srv, [("root", srv.docroot), ("ports", "127.0.0.1:%d" % new_port)])
        srv.proc.send_signal(signal.SIGHUP)
        check(wait_until(lambda: body_of(new_port, "/a.txt") == b"one"), "root not changed back")
        check(finished(pending, b"one"), "the connection under way was dropped")
        check_equal(listener(new_port)[1], inode, "listening socket")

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


@case
def service_mode_reloads_on_hup():
    if IS_WINE:
        return  # the service manager's parameter change is in the service test
    srv = prepare_server(files={"a.txt": "one"})
    write_files(os.path.join(srv.dir, "second"), {"a.txt": "two"})
    try:
        launch(srv, ())  # no argument: service mode, as systemd runs it
        check(wait_for_port(srv.port, srv.proc), "not serving: %s" % srv.stderr())
        rewrite_config(srv, [("root", os.path.join(srv.dir, "second")),
                             ("ports", "127.0.0.1:%d" % srv.port)])
        srv.proc.send_signal(signal.SIGHUP)
        check(wait_until(lambda: body_of(srv.port, "/a.txt") == b"two"), "not reloaded")
        stop_server(srv, signal.SIGTERM)
    finally:
        kill_server(srv)
        remove_server_dir(srv)


# What a sanitizer writes when it finds something (ASan, LSan, UBSan, TSan).
SANITIZER_REPORT = re.compile(r"ERROR: (Address|Leak|Thread)Sanitizer|WARNING: ThreadSanitizer|"
                              r"runtime error:|SUMMARY: \w+Sanitizer")
CHURN_SECONDS = 5


@case
def reloads_and_reopened_logs_under_load_drop_no_request():
    if IS_WINE:
        return  # POSIX signals
    srv = start_server(files={"a.txt": "a"}, options=[("idle_time", "10")])
    write_files(os.path.join(srv.dir, "second"), {"a.txt": "a"})
    roots = [srv.docroot, os.path.join(srv.dir, "second")]
    failures = []
    done = threading.Event()

    def fetch():
        while not done.is_set():
            try:
                answer = raw_request(srv.port, b"GET /a.txt HTTP/1.0\r\n\r\n", timeout=10)
                if not answer.startswith(b"HTTP/1.1 200 OK\r\n") or not answer.endswith(b"a"):
                    failures.append(answer[:80])
            except OSError as e:
                failures.append(repr(e))

    clients = [threading.Thread(target=fetch) for _ in range(4)]
    try:
        for c in clients:
            c.start()
        end = time.time() + CHURN_SECONDS
        n = 0
        while time.time() < end:
            n += 1
            rewrite_config(srv, [("root", roots[n % 2]), ("ports", "127.0.0.1:%d" % srv.port),
                                 ("access_log", host_path(srv.access_log)),
                                 ("max_threads", str(2 + n % 3))])
            srv.proc.send_signal(signal.SIGHUP if n % 2 else signal.SIGUSR1)
            time.sleep(0.05)
        done.set()
        for c in clients:
            c.join()
        check_equal(failures[:5], [], "failed requests")
        stop_server(srv)
        check(not SANITIZER_REPORT.search(srv.stderr()), srv.stderr()[-3000:])
        check_no_unexpected_errors(srv)
    finally:
        done.set()
        kill_server(srv)
        remove_server_dir(srv)


main()
