"""The Windows installer under wine, in a fresh prefix of its own: built with
cpack from the build tree, run with /S; its files, shortcuts and service
checked, the service's configuration page fetched on 127.0.0.1:8888; then the
uninstaller run with /S and what it removes and keeps checked. Every wine
process of the prefix is ended at the end (wineserver -k), pass or fail."""

import fcntl
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from crvn_testlib import (BIN_DIR, check, check_equal, main, raw_request,  # noqa: E402
                          split_response, wait_for_port)

PORT = 8888
LOCK = "/tmp/corvane-port-8888.lock"
SERVICE_KEY = r"HKLM\SYSTEM\CurrentControlSet\Services\Corvane WebServer"
LOADER = "/usr/lib/wine/wine"


class Prefix:
    def __init__(self, path):
        self.path = path
        self.env = dict(os.environ, WINEPREFIX=path, WINEDEBUG="-all")
        self.log = os.path.join(path + ".log")

    def run(self, args, timeout=180):
        """Runs a wine command with its output in a file (wine's own servers
        would hold a pipe open); returns (exit code, output)."""
        with open(self.log, "wb") as out:
            code = subprocess.run(args, env=self.env, stdin=subprocess.DEVNULL, stdout=out,
                                  stderr=subprocess.STDOUT, timeout=timeout).returncode
        with open(self.log, "rb") as f:
            return code, f.read().decode("utf-8", "replace").replace("\r\n", "\n")

    def boot(self):
        # A persistent wineserver with one services.exe keeps the service alive.
        for args in (["wineboot", "-i"], ["wineserver", "-k"], ["wineserver", "-w"],
                     ["wineserver", "-p"], ["wineboot"]):
            self.run(args)

    def kill(self):
        self.run(["wineserver", "-k"], timeout=60)
        self.run(["wineserver", "-w"], timeout=60)

    def drive_c(self, *parts):
        return os.path.join(self.path, "drive_c", *parts)


def build_installer(out_dir):
    build_dir = os.path.dirname(os.path.abspath(BIN_DIR))
    r = subprocess.run(["cpack", "--config", os.path.join(build_dir, "CPackConfig.cmake"),
                        "-B", out_dir], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                       timeout=300)
    check(r.returncode == 0, "cpack: %s" % r.stdout.decode()[-2000:])
    exes = [n for n in os.listdir(out_dir) if n.endswith("-setup.exe")]
    check_equal(len(exes), 1, "installers made")
    return os.path.join(out_dir, exes[0])


def service_state(prefix):
    """(registered, running) as the service manager reports them."""
    code, out = prefix.run([LOADER, "sc", "query", "Corvane WebServer"])
    return code == 0, "RUNNING" in out


def expected_programs():
    names = ["crvnwebserver.exe", "README.txt", "libssl-3.dll", "libcrypto-3.dll"]
    names += [n + ".exe" for n in ("crvntray", "crvnnetdrv")
              if os.path.exists(os.path.join(BIN_DIR, n + ".exe"))]
    return names


def check_installed(prefix, instdir):
    for name in expected_programs() + ["crvnwebserver.conf", "uninstall.exe",
                                       os.path.join("www", "index.html")]:
        check(os.path.isfile(os.path.join(instdir, name)), "not installed: %s" % name)
    win_instdir = "C:\\" + os.path.relpath(instdir, prefix.drive_c()).replace("/", "\\")
    with open(os.path.join(instdir, "crvnwebserver.conf"), "rb") as f:
        conf = f.read().decode().split("\r\n")
    for line in ("ports 127.0.0.1:%d" % PORT, "root %s\\www" % win_instdir, "admin_uri /admin",
                 "error_log C:\\ProgramData\\Corvane\\logs\\error.log"):
        check(line in conf, "configuration lacks %r: %r" % (line, conf))
    menu = prefix.drive_c("ProgramData", "Microsoft", "Windows", "Start Menu", "Programs",
                          "Corvane")
    check(os.path.isfile(os.path.join(menu, "Corvane configuration page.url")), "Start menu")
    if "crvntray.exe" in expected_programs():
        check(os.path.isfile(os.path.join(menu, "Corvane tray.lnk")), "tray in the Start menu")
        startup = [os.path.join(d, "Corvane tray.lnk") for d, _, files in
                   os.walk(prefix.drive_c("users")) if "Corvane tray.lnk" in files]
        check(any("Startup" in p or "StartUp" in p for p in startup), "tray at log-on")
    code, out = prefix.run([LOADER, "reg", "query", SERVICE_KEY, "/v", "ImagePath"])
    # Quoted: an unquoted path under "Program Files" would be split at its blank.
    check(code == 0 and '"' + win_instdir + '\\crvnwebserver.exe"' in out, "service path: %r" % out)


def check_pages():
    check(wait_for_port(PORT, timeout=60), "nothing listens on %d" % PORT)
    status, _, page = split_response(raw_request(PORT, b"GET / HTTP/1.0\r\n\r\n", timeout=30))
    check_equal(status, "HTTP/1.1 200 OK", "start page")
    check(b'href="/admin"' in page, "start page: %r" % page[:300])
    status, _, admin = split_response(raw_request(PORT, b"GET /admin HTTP/1.0\r\n\r\n",
                                                  timeout=30))
    check_equal(status, "HTTP/1.1 200 OK", "configuration page")
    check(admin.startswith(b"<html><body><h1>Webserver v. 1.0.1.2</h1>") and
          b"<td>admin_uri</td>" in admin, "configuration page: %r" % admin[:300])


def wait_until(condition, timeout=60):
    end = time.time() + timeout
    while time.time() < end:
        if condition():
            return True
        time.sleep(0.5)
    return condition()


def installer_installs_serves_and_uninstalls():
    with open(LOCK, "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        tmp = tempfile.mkdtemp(prefix="crvn-nsis-")
        prefix = Prefix(os.path.join(tmp, "prefix"))
        try:
            setup = build_installer(tmp)
            prefix.boot()
            check(not wait_for_port(PORT, timeout=0.5), "port %d is already in use" % PORT)
            code, out = prefix.run([LOADER, setup, "/S"])
            check_equal(code, 0, "installer exit status (output %r)" % out[-500:])
            instdir = prefix.drive_c("Program Files (x86)", "Corvane")
            if not os.path.isdir(instdir):
                instdir = prefix.drive_c("Program Files", "Corvane")
            check_installed(prefix, instdir)
            check_equal(service_state(prefix), (True, True), "service (registered, running)")
            check_pages()

            # A configuration the user edited stays; everything else goes.
            with open(os.path.join(instdir, "crvnwebserver.conf"), "ab") as f:
                f.write(b"# edited\r\n")
            code, _ = prefix.run([LOADER, os.path.join(instdir, "uninstall.exe"), "/S"])
            check_equal(code, 0, "uninstaller exit status")
            # The uninstaller goes on in a copy of itself that it started.
            check(wait_until(lambda: not os.path.exists(os.path.join(instdir, "uninstall.exe"))),
                  "uninstaller did not finish")
            check_equal(service_state(prefix)[0], False, "service registered after uninstall")
            check(wait_until(lambda: not wait_for_port(PORT, timeout=0.5), 30),
                  "port %d still answers" % PORT)
            check_equal(os.listdir(instdir), ["crvnwebserver.conf"], "left in the folder")
            logs = prefix.drive_c("ProgramData", "Corvane", "logs")
            check(os.path.isfile(os.path.join(logs, "access.log")), "logs kept")
            check(not os.path.exists(prefix.drive_c("ProgramData", "Microsoft", "Windows",
                                                    "Start Menu", "Programs", "Corvane")),
                  "Start menu entries left")

            # Installing again keeps the edited configuration; /PURGE removes
            # it and the logs with the rest.
            code, out = prefix.run([LOADER, setup, "/S"])
            check_equal(code, 0, "second installation (output %r)" % out[-500:])
            with open(os.path.join(instdir, "crvnwebserver.conf"), "rb") as f:
                check(f.read().endswith(b"# edited\r\n"), "edited configuration replaced")
            check_pages()
            code, _ = prefix.run([LOADER, os.path.join(instdir, "uninstall.exe"), "/S", "/PURGE"])
            check_equal(code, 0, "uninstaller exit status with /PURGE")
            check(wait_until(lambda: not os.path.exists(instdir)), "folder left after /PURGE")
            check(not os.path.exists(prefix.drive_c("ProgramData", "Corvane")),
                  "logs left after /PURGE")
            check_equal(service_state(prefix)[0], False, "service registered after /PURGE")
        finally:
            prefix.kill()
            shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main([installer_installs_serves_and_uninstalls])
