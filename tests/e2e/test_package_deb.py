"""The Debian package on this machine: built with cpack from the build tree,
and once more as the release before it (1.0.1); that one installed with dpkg
(as root: through sudo -n otherwise) and set back to how the release before
left a machine (no password, a configuration without protect that the
administrator edited, the log folder of that time), then upgraded to this one.
Its files, unit, user and the configuration page's password checked; the
installed program run in service mode as the service user with a stand-in
for systemd's notification socket: the page refused without protect, then, as
the upgrade said, given its password, reloaded the way the unit reloads and
fetched with and without the password; -check through /usr/sbin; the password
kept through a reinstallation and a removal, then the package purged.
Runs under a machine-wide lock: it installs into the system and the shipped
configuration listens on 127.0.0.1:8888."""

import fcntl
import grp
import os
import pwd
import re
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from crvn_testlib import (BIN_DIR, VERSION, check, check_equal, main,  # noqa: E402
                          raw_request, release_scratch_root, split_response, wait_for_port)

PORT = 8888
LOCK = "/tmp/corvane-port-8888.lock"
CONF = "/etc/opt/corvane/crvnwebserver.conf"
UNIT = "/lib/systemd/system/crvnwebserver.service"
LOGROTATE = "/etc/logrotate.d/corvane"
LOG_DIR = "/var/log/corvane"
WANTS = "/etc/systemd/system/multi-user.target.wants/crvnwebserver.service"
HTPASSWD = "/etc/opt/corvane/admin.htpasswd"
PASSWORD = "/etc/opt/corvane/admin-password"
MAN_PAGE = "/usr/share/man/man8/crvnwebserver.8.gz"
OLDER = "1.0.1"
PROTECT_LINE = "protect /admin=" + HTPASSWD
# What the page answers while the configuration names no password for it.
UNGUARDED_BODY = (b"Error 403: Forbidden\nThis page changes the server's options and answers only "
                  b"with a password: write a password file (crvnwebserver -A <file> corvane admin "
                  b"<password>) and name it in the configuration (protect /admin=<file>), or set "
                  b"admin_open yes to serve the page without one.\n")
PROGRAM_FILES = ["/opt/corvane/crvnwebserver", "/opt/corvane/www/index.html", UNIT, MAN_PAGE,
                 "/usr/share/doc/corvane/README", "/usr/share/doc/corvane/copyright"]


def run(cmd, **kw):
    return subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=300,
                          **kw)


def dpkg(*args):
    r = run(["dpkg"] + list(args), env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"))
    check(r.returncode == 0, "dpkg %s: %s" % (" ".join(args), r.stdout.decode()[-2000:]))
    return r.stdout.decode()


def package_status():
    r = run(["dpkg-query", "-W", "-f=${Status}", "corvane"])
    return r.stdout.decode() if r.returncode == 0 else "not-installed"


def build_package(out_dir, version=None):
    """The package made by cpack, checked by lintian; version: another
    version number than the build's, for an upgrade."""
    build_dir = os.path.dirname(os.path.abspath(BIN_DIR))
    os.makedirs(out_dir, exist_ok=True)
    r = run(["cpack", "-G", "DEB", "--config", os.path.join(build_dir, "CPackConfig.cmake"),
             "-B", out_dir] + (["-D", "CPACK_PACKAGE_VERSION=" + version] if version else []))
    check(r.returncode == 0, "cpack: %s" % r.stdout.decode()[-2000:])
    debs = [n for n in os.listdir(out_dir) if n.endswith("_amd64.deb")]
    check_equal(len(debs), 1, "packages made")
    deb = os.path.join(out_dir, debs[0])
    r = run(["lintian", "--fail-on", "error,warning", deb])
    check(r.returncode == 0, "lintian: %s" % r.stdout.decode()[-2000:])
    return deb


def check_installed_files():
    for path in PROGRAM_FILES + [CONF, LOGROTATE]:
        check(os.path.isfile(path), "missing %s" % path)
    check(os.access("/opt/corvane/crvnwebserver", os.X_OK), "program not executable")
    check_equal(os.readlink("/opt/corvane/crvnwebserver.conf"), CONF, "link beside the program")
    check_equal(os.readlink("/usr/sbin/crvnwebserver"), "/opt/corvane/crvnwebserver", "on PATH")
    owned = run(["dpkg-query", "-L", "corvane"]).stdout.decode().splitlines()
    for path in ("/opt", "/etc/opt"):
        check(path not in owned, "the package owns %s" % path)
    check(not any(p.startswith("/opt/corvane/README") for p in owned), "README in /opt")
    conffiles = run(["dpkg-query", "-W", "-f=${Conffiles}", "corvane"]).stdout.decode()
    check(CONF in conffiles and LOGROTATE in conffiles, "not conffiles: %r" % conffiles)

    text = open(CONF).read()
    options = dict(line.split(" ", 1) for line in text.splitlines()
                   if line and not line.startswith("#"))
    check_equal(options.get("ports"), "127.0.0.1:%d" % PORT, "ports (loopback only)")
    check_equal(options.get("root"), "/opt/corvane/www", "root")
    check_equal(options.get("admin_uri"), "/admin", "admin_uri")
    check_equal(options.get("auth_realm"), "corvane", "auth_realm")
    check_equal(options.get("protect"), "/admin=" + HTPASSWD, "protect")
    check(options.get("error_log", "").startswith("/var/log/corvane/") and
          options.get("access_log", "").startswith("/var/log/corvane/"), "logs: %r" % options)
    lines = text.splitlines()
    for i, line in enumerate(lines):
        if line and not line.startswith("#"):
            check(i > 0 and lines[i - 1].startswith("# "), "option without comment: %r" % line)

    unit = open(UNIT).read()
    for wanted in ("Type=notify", "ExecStart=/opt/corvane/crvnwebserver\n", "User=corvane",
                   "ExecStartPre=/opt/corvane/crvnwebserver -check\n",
                   "ExecReload=/opt/corvane/crvnwebserver -check\n"
                   "ExecReload=/bin/kill -HUP $MAINPID\n", "TimeoutStopSec=30\n",
                   "LimitNOFILE=65536\n", "WantedBy=multi-user.target"):
        check(wanted in unit, "unit lacks %r" % wanted)
    # The sandbox keeps its score (lower is safer; 8.5 before it was drawn
    # tight, where nginx's and lighttpd's units score 9.6 and h2o's 9.3).
    r = run(["systemd-analyze", "security", "--offline=true", UNIT])
    score = re.search(rb"Overall exposure level for crvnwebserver.service: (\d+\.\d+)", r.stdout)
    check(score is not None and float(score.group(1)) <= 2.0,
          "systemd-analyze security: %r" % r.stdout[-300:])
    # Built with Debian's hardening flags: bind-now, fortified calls.
    dynamic = run(["readelf", "-dW", "/opt/corvane/crvnwebserver"]).stdout.decode()
    check("BIND_NOW" in dynamic, "no BIND_NOW: %s" % dynamic[-500:])
    symbols = run(["readelf", "--dyn-syms", "-W", "/opt/corvane/crvnwebserver"]).stdout.decode()
    check("_chk@" in symbols, "no fortified call")
    check_equal(os.path.realpath(WANTS), os.path.realpath(UNIT), "service enabled")

    user = pwd.getpwnam("corvane")
    check(0 < user.pw_uid < 1000 and user.pw_shell.endswith("nologin"),
          "not a system user: %r" % (user,))
    st = os.stat(LOG_DIR)
    check_equal((st.st_uid, st.st_gid, oct(stat.S_IMODE(st.st_mode))),
                (user.pw_uid, grp.getgrnam("adm").gr_gid, oct(0o2750)), "log folder")
    # The password file is read by the service; the password itself by root only.
    st = os.stat(HTPASSWD)
    check_equal((st.st_uid, st.st_gid, st.st_mode & 0o777), (0, user.pw_gid, 0o640),
                "password file owner and mode")
    st = os.stat(PASSWORD)
    check_equal((st.st_uid, st.st_mode & 0o777), (0, 0o600), "password owner and mode")
    password = open(PASSWORD).read().strip()
    check(re.fullmatch(r"[A-Za-z0-9]{20}", password), "password: %r" % password)
    lines = open(HTPASSWD).read().splitlines()
    check(len(lines) == 1 and lines[0].startswith("admin:corvane:"), "password file: %r" % lines)

    # The man page renders without complaints.
    r = subprocess.run(["man", "--warnings", "-l", MAN_PAGE], stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, env=dict(os.environ, MANWIDTH="80"), timeout=60)
    text = r.stdout.decode()
    check(r.returncode == 0 and not r.stderr, "man -l: %s" % r.stderr.decode()[-1000:])
    for wanted in ("crvnwebserver - Corvane web server", "-install", "SIGHUP", "SIGUSR1",
                   "protect", HTPASSWD):
        check(wanted in text, "man page lacks %r" % wanted)


class Notifications:
    """The stand-in for systemd's notification socket: a datagram socket read
    all the time (a full queue would block the sender), keeping every line."""

    def __init__(self, path, owner):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.sock.bind(path)
        os.chown(path, owner.pw_uid, owner.pw_gid)
        self.sock.settimeout(0.2)
        self.lines = []
        self.done = False
        self.reader = threading.Thread(target=self._read)
        self.reader.start()

    def _read(self):
        while not self.done:
            try:
                self.lines += self.sock.recv(4096).decode().split("\n")
            except socket.timeout:
                pass

    def wait_for(self, line, proc=None, timeout=30):
        end = time.time() + timeout
        while time.time() < end and line not in self.lines:
            if proc is not None and proc.poll() is not None:
                time.sleep(0.5)
                break
            time.sleep(0.05)
        return line in self.lines

    def close(self):
        self.done = True
        self.reader.join()
        self.sock.close()


def fetch_admin(credentials):
    """(HTTP status, body) of the configuration page fetched by curl with Digest."""
    r = run(["curl", "-s", "-o", "-", "-w", "\n%{http_code}", "--digest", "-u", credentials,
             "http://127.0.0.1:%d/admin" % PORT])
    body, _, code = r.stdout.rpartition(b"\n")
    return int(code or 0), body


def unit_reload(proc, user):
    """systemctl reload as systemd runs it without systemd here: the unit's
    ExecReload= lines in order, as its user, $MAINPID given; the first that
    fails fails the reload. The exit status."""
    for line in open(UNIT).read().splitlines():
        if line.startswith("ExecReload="):
            args = line[len("ExecReload="):].replace("$MAINPID", str(proc.pid)).split()
            r = run(args, cwd="/", user=user.pw_uid, group=user.pw_gid, extra_groups=[])
            if r.returncode != 0:
                return r.returncode
    return 0


def check_checks_through_the_link():
    """-check as the README says, through /usr/sbin and from another folder,
    finds the file in /etc; a fault exits 1 and names it."""
    calls = [(["/usr/sbin/crvnwebserver", "-check"], "/usr/bin:/bin"),
             (["crvnwebserver", "-check"], "/usr/sbin:/usr/bin:/bin")]

    def check_all(expected, what):
        for args, path in calls:
            r = subprocess.run(args, cwd="/tmp", env={"PATH": path}, capture_output=True,
                               timeout=60)
            check_equal((r.returncode, r.stdout.decode(), r.stderr.decode()), expected,
                        "%s: %s" % (what, " ".join(args)))

    check_all((0, "configuration ok: %s\n" % CONF, ""), "-check")
    text = read(CONF)
    with open(CONF, "a") as f:
        f.write("max_threads -5\n")
    lines = len(text.splitlines()) + 1
    check_all((1, "", "/opt/corvane/crvnwebserver.conf: line %d: max_threads: expecting a whole "
                      "number from 1 to 10000: [-5]\n" % lines), "-check of a broken file")
    return text


def check_page_refused_then_guarded(reload):
    """The page of the kept configuration without protect: refused, not open.
    Then as the upgrade said: the protect line, a reload (reload(): its exit
    status); a refused file first, which the reload must report."""
    raw = raw_request(PORT, b"GET /admin HTTP/1.0\r\n\r\n")
    status, _, body = split_response(raw)
    check_equal((status, body), ("HTTP/1.1 403 Forbidden", UNGUARDED_BODY), "page without protect")
    text = check_checks_through_the_link()
    check(reload() != 0, "reload of a refused configuration succeeded")
    check_equal(split_response(raw_request(PORT, b"GET /admin HTTP/1.0\r\n\r\n"))[0],
                "HTTP/1.1 403 Forbidden", "page after the refused reload")
    with open(CONF, "w") as f:
        f.write(text + "# The configuration page's password\n" + PROTECT_LINE + "\n")
    check_equal(reload(), 0, "reload")
    end = time.time() + 10
    while time.time() < end and split_response(raw_request(
            PORT, b"GET /admin HTTP/1.0\r\n\r\n"))[0] != "HTTP/1.1 401 Unauthorized":
        time.sleep(0.1)


def check_pages():
    """The start page and the configuration page of the installed server: the
    page answers only with the password made at installation."""
    status, _, start_page = split_response(raw_request(PORT, b"GET / HTTP/1.0\r\n\r\n"))
    check_equal(status, "HTTP/1.1 200 OK", "start page")
    check(b'url=/admin"' in start_page and b'href="/admin"' in start_page and
          CONF.encode() in start_page, "start page: %r" % start_page[:300])
    status, head, _ = split_response(raw_request(PORT, b"GET /admin HTTP/1.0\r\n\r\n"))
    check_equal(status, "HTTP/1.1 401 Unauthorized", "configuration page without a password")
    check('realm="corvane"' in head.get("www-authenticate", ""), "challenge: %r" % head)
    check_equal(fetch_admin("admin:wrong")[0], 401, "configuration page, wrong password")
    status, admin = fetch_admin("admin:" + open(PASSWORD).read().strip())
    check_equal(status, 200, "configuration page with the password")
    check(admin.startswith(b"<html><body><h1>Webserver v. 1.0.1.2</h1>") and
          b"value='/opt/corvane/www'" in admin and CONF.encode() in admin,
          "configuration page: %r" % admin[:300])
    # The listener is bound to loopback only.
    ss = run(["ss", "-Hltn", "sport", "= :%d" % PORT]).stdout.decode()
    check(re.search(r"\s127\.0\.0\.1:%d\s" % PORT, ss) and "0.0.0.0:%d" % PORT not in ss,
          "listener: %r" % ss)


def check_log_files(user):
    """The logs the service made: its user's, the adm group's to read."""
    adm = grp.getgrnam("adm").gr_gid
    for name in ("access.log", "error.log"):
        st = os.stat(os.path.join(LOG_DIR, name))
        check_equal((st.st_uid, st.st_gid, oct(stat.S_IMODE(st.st_mode))),
                    (user.pw_uid, adm, oct(0o640)), name)


def rotate_logs(tmp, proc):
    """The package's rotation file run by logrotate, forced, with its own
    state file. Without systemd, a stand-in systemctl records the call and
    passes the signal on to the service's process."""
    bin_dir = os.path.join(tmp, "bin")
    os.makedirs(bin_dir)
    calls = os.path.join(tmp, "systemctl-calls")
    with open(os.path.join(bin_dir, "systemctl"), "w") as f:
        f.write('#!/bin/sh\necho "$*" >> %s\nkill -USR1 %d\n' % (calls, proc.pid))
    os.chmod(os.path.join(bin_dir, "systemctl"), 0o755)
    env = {"PATH": bin_dir + ":/usr/sbin:/usr/bin:/sbin:/bin"}
    state = os.path.join(tmp, "logrotate.state")
    access = os.path.join(LOG_DIR, "access.log")

    def rotate():
        r = run(["logrotate", "-f", "-s", state, LOGROTATE], env=env)
        check(r.returncode == 0, "logrotate: %s" % r.stdout.decode()[-2000:])

    rotate()
    check_equal(open(calls).read(), "kill --kill-whom=main --signal=USR1 crvnwebserver.service\n",
                "postrotate")
    check(os.path.isfile(access + ".1"), "access log not rotated: %r" % os.listdir(LOG_DIR))
    # The server writes to the file logrotate created once it has reopened it
    # (the signal is acted on within a moment: ask until a line lands there).
    end = time.time() + 10
    while time.time() < end and "/after-rotation" not in open(access).read():
        raw_request(PORT, b"GET /after-rotation HTTP/1.0\r\n\r\n")
        time.sleep(0.1)
    check("/after-rotation" in open(access).read(), "no line in the new access log")
    user = pwd.getpwnam("corvane")
    check_log_files(user)
    # The next rotation compresses the one before.
    rotate()
    check(os.path.isfile(access + ".2.gz"), "not compressed: %r" % os.listdir(LOG_DIR))


def run_service_mode(tmp):
    """The installed program, as systemd would start it: no argument, the
    service user, NOTIFY_SOCKET set; SIGTERM stops it."""
    user = pwd.getpwnam("corvane")
    os.chmod(tmp, 0o755)
    check(not wait_for_port(PORT, timeout=0.5), "port %d is already in use" % PORT)
    notify_path = os.path.join(tmp, "notify")
    notify = Notifications(notify_path, user)
    env = {"PATH": "/usr/bin:/bin", "NOTIFY_SOCKET": notify_path}
    out = open(os.path.join(tmp, "out.txt"), "wb")
    proc = subprocess.Popen(["/opt/corvane/crvnwebserver"], cwd="/", env=env, user=user.pw_uid,
                            group=user.pw_gid, extra_groups=[], stdin=subprocess.DEVNULL,
                            stdout=out, stderr=subprocess.STDOUT)
    try:
        # The unit's pre-start check, as the service user.
        r = run(["/opt/corvane/crvnwebserver", "-check"], cwd="/", env=env, user=user.pw_uid,
                group=user.pw_gid, extra_groups=[])
        check_equal((r.returncode, r.stdout.decode()), (0, "configuration ok: %s\n" % CONF),
                    "-check")
        check(notify.wait_for("READY=1", proc),
              "no READY=1 (got %r, exited %r)" % (notify.lines, proc.poll()))
        check(wait_for_port(PORT, proc), "no listener on %d" % PORT)
        check_page_refused_then_guarded(lambda: unit_reload(proc, user))
        check_pages()
        status_line = open("/proc/%d/status" % proc.pid).read()
        check(re.search(r"^Uid:\s+%d\s" % user.pw_uid, status_line, re.M), "not the service user")

        check_log_files(user)
        rotate_logs(tmp, proc)

        proc.send_signal(signal.SIGTERM)
        check_equal(proc.wait(timeout=30), 0, "exit status after SIGTERM")
        check(notify.wait_for("STOPPING=1", timeout=2), "no STOPPING=1: %r" % notify.lines)
        access = open("/var/log/corvane/access.log.1").read()
        check("GET /after-rotation HTTP/1.0" in access, "access log: %r" % access[-500:])
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        out.close()
        notify.close()


def read(path):
    with open(path) as f:
        return f.read()


def password_kept(deb, action, secrets):
    """Installs deb (an upgrade, or a reinstallation after a removal): the
    password made at the first installation stays, and nothing new is said."""
    out = dpkg("-i", deb)
    check_equal((read(HTPASSWD), read(PASSWORD)), secrets, "password after %s" % action)
    check(PASSWORD not in out, "a new password announced after %s: %r" % (action, out))


def remove_and_purge():
    dpkg("-r", "corvane")
    check_equal(package_status(), "deinstall ok config-files", "state after dpkg -r")
    for path in PROGRAM_FILES + ["/opt/corvane/crvnwebserver.conf", "/usr/sbin/crvnwebserver"]:
        check(not os.path.lexists(path), "left after dpkg -r: %s" % path)
    check(os.path.isfile(CONF) and os.path.isfile(LOGROTATE) and os.path.isdir(LOG_DIR) and
          os.path.isfile(HTPASSWD) and os.path.isfile(PASSWORD),
          "dpkg -r keeps the configuration, the rotation file, the password and the logs")
    dpkg("--purge", "corvane")
    check_equal(package_status(), "not-installed", "state after purge")
    for path in (CONF, LOGROTATE, "/etc/opt/corvane", "/var/log/corvane", "/opt/corvane", WANTS):
        check(not os.path.lexists(path), "left after purge: %s" % path)


def set_back_to_the_release_before():
    """A machine as the release before left it: no password, a configuration
    without protect that the administrator edited (dpkg keeps it), the log
    folder as root's."""
    os.remove(HTPASSWD)
    os.remove(PASSWORD)
    text = read(CONF).replace(PROTECT_LINE + "\n", "")
    with open(CONF, "w") as f:
        f.write(text + "# edited\n")
    os.chown(LOG_DIR, 0, 0)
    os.chmod(LOG_DIR, 0o755)
    return read(CONF)


def upgrade_from_the_release_before(older, deb):
    out = dpkg("-i", older)
    check_equal(package_status(), "install ok installed", "state after dpkg -i")
    # The installation says where the password is.
    check(PASSWORD in out, "dpkg -i output: %r" % out)
    edited = set_back_to_the_release_before()
    r = run(["dpkg", "--compare-versions", VERSION, "gt", OLDER])
    check_equal(r.returncode, 0, "%s is newer than %s" % (VERSION, OLDER))
    out = dpkg("-i", deb)
    check_equal(run(["dpkg-query", "-W", "-f=${Version}", "corvane"]).stdout.decode(), VERSION,
                "version after the upgrade")
    check("Unpacking corvane (%s) over (%s)" % (VERSION, OLDER) in out, out)
    check_equal(read(CONF), edited, "the edited configuration is kept")
    # What the upgrade says of the page is what the server does (below).
    for wanted in ("%s has no protect line" % CONF, "answers 403 until it has one",
                   "  " + PROTECT_LINE, "systemctl reload crvnwebserver", PASSWORD):
        check(wanted in out, "upgrade does not say %r: %r" % (wanted, out))
    st = os.stat(LOG_DIR)
    check_equal((st.st_uid, st.st_gid, oct(stat.S_IMODE(st.st_mode))),
                (pwd.getpwnam("corvane").pw_uid, grp.getgrnam("adm").gr_gid, oct(0o2750)),
                "log folder after the upgrade")


def package_installs_serves_and_goes():
    with open(LOCK, "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        check_equal(package_status(), "not-installed",
                    "corvane is installed on this machine; the test would remove it")
        with tempfile.TemporaryDirectory(prefix="crvn-deb-") as tmp:
            deb = build_package(os.path.join(tmp, "current"))
            check(os.path.basename(deb) == "corvane_%s_amd64.deb" % VERSION, deb)
            older = build_package(os.path.join(tmp, "older"), OLDER)
            try:
                upgrade_from_the_release_before(older, deb)
                if os.path.isdir("/run/systemd/system"):
                    # systemd started the service on installation.
                    r = run(["systemctl", "is-active", "crvnwebserver"])
                    check_equal(r.stdout.decode().strip(), "active", "service state")
                    check(wait_for_port(PORT), "no listener on %d" % PORT)
                    check_page_refused_then_guarded(
                        lambda: run(["systemctl", "reload", "crvnwebserver"]).returncode)
                    check_pages()
                else:
                    run_service_mode(tmp)
                check_installed_files()
                secrets = (read(HTPASSWD), read(PASSWORD))
                password_kept(deb, "a reinstallation", secrets)
                check(read(CONF).endswith(PROTECT_LINE + "\n"), "edited configuration replaced")
                dpkg("-r", "corvane")
                password_kept(deb, "a removal and a new installation", secrets)
                remove_and_purge()
            finally:
                if package_status() != "not-installed":
                    run(["dpkg", "--purge", "corvane"])


if __name__ == "__main__":
    if os.geteuid() != 0:
        # dpkg needs root: run this script again through sudo, without a password.
        release_scratch_root()
        os.execvp("sudo", ["sudo", "-n", "-E", sys.executable] + sys.argv)
    main([package_installs_serves_and_goes])
