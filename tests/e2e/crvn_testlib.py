"""Shared helpers of the end-to-end tests: a server of our own in a temporary
directory, raw requests, logs, and a tiny runner that counts results."""

import atexit
import email.utils
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import traceback

# Every temporary file and folder of a test, its own and those of the
# programs it runs (TMPDIR), goes into one folder of its own, removed when
# the test ends, pass or fail; CRVN_KEEP=1 keeps it.
_OUTER_TMPDIR = os.environ.get("TMPDIR")
SCRATCH_ROOT = tempfile.mkdtemp(prefix="crvn-test-")
# Passable (not readable) for programs run as another user, such as a service user.
os.chmod(SCRATCH_ROOT, 0o711)
tempfile.tempdir = SCRATCH_ROOT
os.environ["TMPDIR"] = SCRATCH_ROOT


def release_scratch_root():
    """Removes the scratch folder and gives the environment its TMPDIR back."""
    if _OUTER_TMPDIR is None:
        os.environ.pop("TMPDIR", None)
    else:
        os.environ["TMPDIR"] = _OUTER_TMPDIR
    tempfile.tempdir = None
    if not os.environ.get("CRVN_KEEP"):
        shutil.rmtree(SCRATCH_ROOT, ignore_errors=True)


atexit.register(release_scratch_root)

BIN_DIR = os.environ.get("CRVN_BIN_DIR", "")
SOURCE_DIR = os.environ.get("CRVN_SOURCE_DIR", "")
# The product's version (the project's in CMake): packages, installer, -version.
VERSION = os.environ.get("CRVN_VERSION", "")
# What -version shows: the product's version, then the server's own text.
VERSION_TEXT = ("Corvane WebServer\nVersion %s (server 1.0.1.2)\n\n"
                "Copyright (c) the Corvane developers\n" % VERSION)
WINE = os.environ.get("CRVN_WINE", "")
IS_WINE = bool(WINE)
# Wine needs longer to bring a program up the first time.
START_TIMEOUT = 60 if IS_WINE else 10


# ---------------------------------------------------------------- processes

def program_path(name="crvnwebserver"):
    """The built program in CRVN_BIN_DIR (with .exe under wine)."""
    return os.path.join(BIN_DIR, name + (".exe" if IS_WINE else ""))


def program_env():
    env = dict(os.environ)
    if IS_WINE:
        env.setdefault("WINEPREFIX", os.path.join(os.path.abspath(BIN_DIR), "wineprefix"))
        # Wine finds a prefix's server through a folder under TMPDIR: the
        # shared prefix outlives this test, so it keeps the run's own.
        env.pop("TMPDIR", None)
        if _OUTER_TMPDIR is not None:
            env["TMPDIR"] = _OUTER_TMPDIR
        env["WINEDEBUG"] = "-all"
    return env


def program_command(path, args):
    """The command line that runs a copied program natively or under wine."""
    return ([WINE, path] if IS_WINE else [path]) + list(args)


def host_path(path):
    """A path as the program sees it (a drive path under wine)."""
    if IS_WINE:
        return "Z:" + os.path.abspath(path).replace("/", "\\")
    return os.path.abspath(path)


def free_port(host="127.0.0.1"):
    """A loopback port (of host's family) that nobody listened on a moment ago."""
    s = socket.socket(socket.AF_INET6 if ":" in host else socket.AF_INET, socket.SOCK_STREAM)
    s.bind((host, 0))
    port = s.getsockname()[1]
    s.close()
    return port


class Server:
    """A running crvnwebserver in its own temporary directory."""

    def __init__(self):
        self.dir = None
        self.docroot = None
        self.port = None
        self.proc = None
        self.program = None
        self.stdout_path = None
        self.stderr_path = None
        self.error_log = None
        self.access_log = None
        self.exit_code = None

    def url(self, path="/"):
        return "http://127.0.0.1:%d%s" % (self.port, path)

    def read_file(self, path):
        if path is None or not os.path.exists(path):
            return ""
        with open(path, "rb") as f:
            return f.read().decode("utf-8", "replace").replace("\r\n", "\n")

    def stdout(self):
        return self.read_file(self.stdout_path)

    def stderr(self):
        return self.read_file(self.stderr_path)


def write_files(root, files):
    """files maps relative paths to str or bytes contents."""
    for rel, content in (files or {}).items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(content.encode() if isinstance(content, str) else content)


def write_config(path, options):
    """options: list of (name, value) pairs, or raw lines as str."""
    with open(path, "w", newline="\n") as f:
        for opt in options:
            if isinstance(opt, str):
                f.write(opt + "\n")
            else:
                f.write("%s %s\n" % opt)


def prepare_server(options=None, files=None, config_lines=None, default_options=True,
                   port=None):
    """Makes the directory, document root and crvnwebserver.conf beside a copy
    of the program. The defaults (ports, root, logs, idle_time 1) come first,
    so that options given here override them."""
    srv = Server()
    srv.dir = tempfile.mkdtemp(prefix="crvn-e2e-")
    srv.docroot = os.path.join(srv.dir, "root")
    os.makedirs(srv.docroot)
    write_files(srv.docroot, files)
    srv.port = port if port is not None else free_port()
    srv.error_log = os.path.join(srv.dir, "error.log")
    srv.access_log = os.path.join(srv.dir, "access.log")
    srv.stdout_path = os.path.join(srv.dir, "stdout.txt")
    srv.stderr_path = os.path.join(srv.dir, "stderr.txt")
    lines = []
    if default_options:
        lines += [("error_log", host_path(srv.error_log)),
                  ("access_log", host_path(srv.access_log)),
                  ("root", host_path(srv.docroot)),
                  ("idle_time", "1"),
                  ("ports", "127.0.0.1:%d" % srv.port)]
    lines += list(options or [])
    lines += list(config_lines or [])
    write_config(os.path.join(srv.dir, "crvnwebserver.conf"), lines)
    srv.program = os.path.join(srv.dir, os.path.basename(program_path()))
    shutil.copy2(program_path(), srv.program)
    return srv


def launch(srv, args=("-desktop",)):
    """Starts the copied program in its directory, output into files."""
    with open(srv.stdout_path, "wb") as out, open(srv.stderr_path, "wb") as err:
        srv.proc = subprocess.Popen(program_command(srv.program, args), cwd=srv.dir,
                                    stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                    env=program_env())
    return srv


def run_program(args, srv=None, timeout=None):
    """Runs the program to its end (in srv's directory if given); returns
    (exit code, stdout, stderr) with line ends normalised."""
    if srv is None:
        srv = prepare_server(default_options=False)
    launch(srv, args)
    try:
        code = srv.proc.wait(timeout=timeout or START_TIMEOUT + 30)
    except subprocess.TimeoutExpired:
        srv.proc.kill()
        srv.proc.wait()
        raise AssertionError("program did not end: %r" % (args,))
    srv.exit_code = code
    return code, srv.stdout(), srv.stderr()


def wait_until(predicate, timeout=10, step=0.1):
    """The predicate's first true value within timeout seconds, else its last."""
    end = time.time() + timeout
    while time.time() < end:
        value = predicate()
        if value:
            return value
        time.sleep(step)
    return predicate()


def wait_for_port(port, proc=None, timeout=START_TIMEOUT):
    end = time.time() + timeout
    while time.time() < end:
        if proc is not None and proc.poll() is not None:
            return False
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1):
                return True
        except OSError:
            time.sleep(0.1)
    return False


def start_server(options=None, files=None, args=("-desktop",), config_lines=None, wait=True):
    """prepare_server + launch + wait for the port; fails when it does not come up."""
    srv = launch(prepare_server(options, files, config_lines), args)
    if wait and not wait_for_port(srv.port, srv.proc):
        stop_server(srv, expect_exit=None)
        raise AssertionError("server did not listen on %d; stderr: %s" % (srv.port, srv.stderr()))
    if wait and "-desktop" in args:
        # The port opens where "ports" stands in the file; options after it
        # (a page's address, say) are applied by the time the desktop host
        # says where it listens.
        wait_until(lambda: "listening on" in srv.stdout() or srv.proc.poll() is not None,
                   timeout=START_TIMEOUT)
    return srv


def start_kept_open_server(options=(), files=None, config_lines=None):
    """A server with keep_alive yes and its CGI scripts (*.cgi) executable,
    waited for; when it does not come up, it and its folder are removed."""
    srv = prepare_server(options=[("keep_alive", "yes")] + list(options), files=files,
                         config_lines=config_lines)
    return launch_listening(srv, files)


def launch_listening(srv, files=None):
    """Makes the CGI scripts (*.cgi) among files executable, starts the
    prepared server and waits for its port; when it does not come up, it and
    its folder are removed."""
    for name in files or {}:
        if name.endswith(".cgi"):
            os.chmod(os.path.join(srv.docroot, name), 0o755)
    launch(srv)
    if not wait_for_port(srv.port, srv.proc):
        kill_server(srv)
        remove_server_dir(srv)
        raise AssertionError("server did not listen; stderr: %s" % srv.stderr())
    return srv


def stop_server(srv, sig=signal.SIGINT, expect_exit=0, timeout=None):
    """Signals the server and waits for it; checks its exit status unless
    expect_exit is None. The process is killed if it does not end."""
    if srv.proc is None:
        return None
    if srv.proc.poll() is None:
        try:
            srv.proc.send_signal(sig)
        except OSError:
            pass
        try:
            srv.proc.wait(timeout=timeout or (45 if IS_WINE else 25))
        except subprocess.TimeoutExpired:
            srv.proc.kill()
            srv.proc.wait()
            raise AssertionError("server did not stop after signal %d" % sig)
    srv.exit_code = srv.proc.returncode
    if expect_exit is not None and srv.exit_code != expect_exit:
        raise AssertionError("exit status %r, expected %r; stderr: %s"
                             % (srv.exit_code, expect_exit, srv.stderr()))
    return srv.exit_code


def kill_server(srv):
    """Last-resort cleanup of a test's own process."""
    if srv is not None and srv.proc is not None and srv.proc.poll() is None:
        srv.proc.kill()
        srv.proc.wait()


def remove_server_dir(srv):
    if srv is not None and srv.dir and not os.environ.get("CRVN_KEEP"):
        shutil.rmtree(srv.dir, ignore_errors=True)


# ---------------------------------------------------------------- traffic

def connect(port, timeout=10):
    return socket.create_connection(("127.0.0.1", port), timeout=timeout)


def read_all(sock, timeout=10):
    """Everything the peer sends until it closes (a reset ends it too)."""
    sock.settimeout(timeout)
    data = b""
    end = time.time() + timeout
    while time.time() < end:
        try:
            chunk = sock.recv(65536)
        except ConnectionResetError:
            break
        except socket.timeout:
            raise AssertionError("no end of response within %ds; got %r" % (timeout, data[:200]))
        if not chunk:
            break
        data += chunk
    return data


def raw_request(port, data, timeout=10):
    """Sends data as it is and returns the exact bytes of the answer."""
    with connect(port, timeout) as s:
        if data:
            s.sendall(data if isinstance(data, bytes) else data.encode())
        return read_all(s, timeout)


def split_response(raw):
    """(status line, {lower-case header: value}, body) of a raw response."""
    head, _, body = raw.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers[name.strip().lower()] = value.strip()
    return lines[0], headers, body


HTTP_DATE = re.compile(r"^(Mon|Tue|Wed|Thu|Fri|Sat|Sun), \d\d (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|"
                       r"Oct|Nov|Dec) \d{4} \d\d:\d\d:\d\d GMT$")


def read_response(sock, timeout=10):
    """(status line, body) of one response with a Content-Length, or None
    when the connection ends first."""
    sock.settimeout(timeout)
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(65536)
        if not chunk:
            return None
        data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    _, headers, _ = split_response(head + b"\r\n\r\n")
    length = int(headers.get("content-length", "0"))
    while len(body) < length:
        chunk = sock.recv(65536)
        if not chunk:
            return None
        body += chunk
    return head.split(b"\r\n")[0], body[:length]


def check_http_date(value, what="Date"):
    """value is an HTTP date (IMF-fixdate) within a minute of now."""
    check(HTTP_DATE.match(value) is not None, "%s: not an HTTP date: %r" % (what, value))
    when = email.utils.parsedate_to_datetime(value).timestamp()
    check(abs(when - time.time()) < 60, "%s: %r is not now" % (what, value))


def without_date(raw):
    """raw with the Date line that follows its status line checked and taken
    out, so that the rest can be compared byte for byte."""
    status, sep, rest = raw.partition(b"\r\n")
    m = re.match(rb"Date: ([^\r\n]*)\r\n", rest)
    check(m is not None, "no Date after the status line: %r" % raw[:200])
    check_http_date(m.group(1).decode("latin-1"))
    return status + sep + rest[m.end():]


def curl(srv_or_port, path="/", args=(), timeout=20):
    """Runs curl -s -i against the server; returns (exit code, output bytes)."""
    port = srv_or_port if isinstance(srv_or_port, int) else srv_or_port.port
    cmd = ["curl", "-s", "-i", "--max-time", str(timeout)] + list(args) + \
        ["http://127.0.0.1:%d%s" % (port, path)]
    r = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    return r.returncode, r.stdout


# ---------------------------------------------------------------- logs

# The client is an IPv4 address in dotted form or an IPv6 one ("::1").
ERROR_LINE = re.compile(r"^\[(\d{10})\] \[error\] \[client ([0-9a-f:.]+)\] (.*)$")


def log_lines(path):
    """Lines of a log file (line ends normalised, blank lines dropped)."""
    if not os.path.exists(path):
        return []
    with open(path, "rb") as f:
        text = f.read().decode("utf-8", "replace").replace("\r\n", "\n")
    return [line for line in text.split("\n") if line.strip()]


def read_error_log(srv):
    return log_lines(srv.error_log)


def unexpected_error_lines(lines, allowed=()):
    """Lines that are not error lines or whose message matches none of the
    allowed regular expressions (searched in the message)."""
    bad = []
    for line in lines:
        m = ERROR_LINE.match(line)
        if m is None or not any(re.search(p, m.group(3)) for p in allowed):
            bad.append(line)
    return bad


def check_no_unexpected_errors(srv, allowed=()):
    bad = unexpected_error_lines(read_error_log(srv), allowed)
    check(not bad, "unexpected error log lines: %r" % bad)


# ---------------------------------------------------------------- runner

TESTS = []


def case(fn):
    """Registers a test function."""
    TESTS.append(fn)
    return fn


def check(condition, message="check failed"):
    if not condition:
        raise AssertionError(message)


def check_equal(actual, expected, what="value"):
    if actual != expected:
        raise AssertionError("%s: got %r, expected %r" % (what, actual, expected))


def main(tests=None):
    """Runs the registered tests, prints one line each and the total; exits
    non-zero when any failed."""
    if not os.path.exists(program_path()):
        print("program not found: %s" % program_path())
        print("0 passed, 1 failed")
        sys.exit(1)
    passed, failed = run_cases(tests if tests is not None else TESTS)
    print("%d passed, %d failed" % (passed, failed))
    sys.exit(1 if failed else 0)


def run_cases(tests):
    """Runs each case, printing a line for it; returns (passed, failed)."""
    passed = failed = 0
    for fn in tests:
        started = time.time()
        try:
            fn()
        except Exception:  # any failure of one case is reported, the rest go on
            failed += 1
            print("FAIL %s (%.1fs)" % (fn.__name__, time.time() - started))
            traceback.print_exc(file=sys.stdout)
        else:
            passed += 1
            print("ok   %s (%.1fs)" % (fn.__name__, time.time() - started))
        sys.stdout.flush()
    return passed, failed
