"""The Windows installer under wine, in a fresh prefix of its own on a virtual
desktop in an Xvfb display: built with cpack from the build tree, and once
more as the release before it (1.0.1). That one installed and set back to
how the release before left a machine (no password, a configuration without
protect that the user edited), the tray program started as at log-on, then
upgraded silently: the page asks for the password, the edits are kept, the
service and the tray run again; an upgrade that cannot replace a file fails
and leaves the service running. Then installed silently with /ADMINPASSWORD
and without (a random password written down), its files, shortcuts, service
and configuration page checked, then uninstalled silently (default and
/PURGE); then installed through its pages, driven with xdotool (welcome,
folder, password, finish with the tray started) and uninstalled through its
pages with the question's default answer, asked before anything is removed. A failing
check saves screenshots of the display, named in the failure's message. Every
wine process of the prefix and the display end with the test, pass or fail."""

import fcntl
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from crvn_testlib import (BIN_DIR, VERSION, check, check_equal, main,  # noqa: E402
                          raw_request, split_response, wait_for_port)
from wine_lib import Xvfb  # noqa: E402

PORT = 8888
LOCK = "/tmp/corvane-port-8888.lock"
SERVICE_KEY = r"HKLM\SYSTEM\CurrentControlSet\Services\Corvane WebServer"
UNINST_KEY = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Corvane"
EVENTLOG_KEY = r"HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application\Corvane WebServer"
LOADER = "/usr/lib/wine/wine"
PASSWORD = "Install-Pass1"
# Typed on the page; with blanks, which must reach the password file whole.
PAGE_PASSWORD = "Page Pass 1"
OLDER = "1.0.1"
CAPTION = "Corvane %s Setup" % VERSION
UNINSTALL_CAPTION = "Corvane %s Uninstall" % VERSION
SHOTS_DIR = os.path.join(os.path.dirname(os.path.abspath(BIN_DIR or ".")), "installer-screens")


class Session:
    """A wine prefix on a virtual desktop of an Xvfb display of its own; the
    shell's "open a URL" is recorded into a file instead of a browser."""

    def __init__(self, tmp):
        self.tmp = tmp
        self.path = os.path.join(tmp, "prefix")
        self.urls = os.path.join(tmp, "urls.txt")
        self.log = os.path.join(tmp, "wine.log")
        self.xvfb = Xvfb()
        self.env = dict(os.environ, WINEPREFIX=self.path, WINEDEBUG="-all",
                        DISPLAY=self.xvfb.display)

    def run(self, args, timeout=180):
        """Runs a wine command with its output in a file (wine's own servers
        would hold a pipe open); returns (exit code, output)."""
        with open(self.log, "wb") as out:
            code = subprocess.run(args, env=self.env, stdin=subprocess.DEVNULL, stdout=out,
                                  stderr=subprocess.STDOUT, timeout=timeout).returncode
        with open(self.log, "rb") as f:
            return code, f.read().decode("utf-8", "replace").replace("\r\n", "\n")

    def boot(self):
        self.run(["wineboot", "-i"], timeout=300)
        recorder = os.path.join(self.tmp, "browser.sh")
        with open(recorder, "w") as f:
            f.write('#!/bin/sh\nprintf "%%s\\n" "$@" >> "%s"\n' % self.urls)
        os.chmod(recorder, 0o755)
        open(self.urls, "w").close()
        reg = os.path.join(self.tmp, "session.reg")
        with open(reg, "w") as f:
            f.write("REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Wine\\WineBrowser]\n"
                    "\"Browsers\"=\"%s\"\n\n"
                    "[HKEY_CURRENT_USER\\Software\\Wine\\Explorer]\n\"Desktop\"=\"Default\"\n\n"
                    "[HKEY_CURRENT_USER\\Software\\Wine\\Explorer\\Desktops]\n"
                    "\"Default\"=\"1024x768\"\n" % recorder)
        check_equal(self.run(["wine", "regedit", "/S", reg])[0], 0, "regedit status")
        # A persistent wineserver with one services.exe keeps the service alive.
        for args in (["wineserver", "-k"], ["wineserver", "-w"], ["wineserver", "-p"],
                     ["wineboot"]):
            self.run(args, timeout=300)

    def close(self):
        for args in (["wineserver", "-k"], ["wineserver", "-w"]):
            try:
                self.run(args, timeout=60)
            except subprocess.TimeoutExpired:
                pass
        self.xvfb.close()

    def drive_c(self, *parts):
        return os.path.join(self.path, "drive_c", *parts)

    def key_exists(self, key):
        return self.run([LOADER, "reg", "query", key])[0] == 0

    # ------------------------------------------------------------ the screen

    def windows(self):
        """The visible top-level windows: [(caption, [control lines])]."""
        probe = os.path.join(BIN_DIR, "trayprobe.exe")
        _, out = self.run([LOADER, probe, "windows"], timeout=60)
        found = []
        for line in out.splitlines():
            if line.startswith("window caption="):
                found.append((line[len("window caption="):], []))
            elif found:
                found[-1][1].append(line)
        return found

    def window_text(self, caption):
        """The control lines of the window with this caption, or None."""
        for title, controls in self.windows():
            if title.startswith(caption):
                return "\n".join(controls)
        return None

    def wait_for_text(self, caption, text, timeout=120):
        end = time.time() + timeout
        while time.time() < end:
            shown = self.window_text(caption)
            if shown is not None and text in shown:
                return shown
            time.sleep(1)
        self.fail("no window %r showing %r; windows: %r" % (caption, text, self.windows()))

    def xdo(self, *args):
        subprocess.run(["xdotool"] + list(args), env=self.env, check=True, timeout=30,
                       stdout=subprocess.DEVNULL)

    def keys(self, *names):
        """Key presses to the wine desktop (no window manager gives it the focus)."""
        desktop = subprocess.run(["xdotool", "search", "--name", "Wine desktop"], env=self.env,
                                 stdout=subprocess.PIPE, timeout=30).stdout.split()
        check(desktop, "no wine desktop window")
        self.xdo("windowfocus", desktop[0].decode())
        time.sleep(0.5)
        for name in names:
            if name.startswith("type:"):
                self.xdo("type", "--delay", "80", name[5:])
            else:
                self.xdo("key", name)
            time.sleep(0.3)

    def fail(self, message):
        """Fails with a screenshot of the display named in the message."""
        os.makedirs(SHOTS_DIR, exist_ok=True)
        shot = os.path.join(SHOTS_DIR, "%s.png" % time.strftime("%Y%m%d-%H%M%S"))
        subprocess.run(["import", "-display", self.xvfb.display, "-window", "root", shot],
                       timeout=30, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        raise AssertionError("%s (screenshot %s)" % (message, shot))


def build_installer(out_dir, version=None):
    """The installer made by cpack; version: another version number than the
    build's, for an upgrade."""
    build_dir = os.path.dirname(os.path.abspath(BIN_DIR))
    r = subprocess.run(["cpack", "--config", os.path.join(build_dir, "CPackConfig.cmake"),
                        "-B", out_dir] + (["-D", "CPACK_PACKAGE_VERSION=" + version]
                                          if version else []),
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=300)
    check(r.returncode == 0, "cpack: %s" % r.stdout.decode()[-2000:])
    exes = [n for n in os.listdir(out_dir) if n.endswith("-setup.exe")]
    check_equal(len(exes), 1, "installers made")
    check_product_icon(os.path.join(out_dir, exes[0]))
    return os.path.join(out_dir, exes[0])


def check_product_icon(exe):
    """The program's icons are the product icon's images (not NSIS's own)."""
    ico = os.path.join(os.path.dirname(os.path.abspath(BIN_DIR)), "tray", "corvane.ico")
    if not os.path.exists(ico):
        return
    with open(ico, "rb") as f:
        product = f.read()
    with tempfile.TemporaryDirectory(prefix="crvn-icons-") as out:
        r = subprocess.run(["wrestool", "-x", "--raw", "--type=3", "-o", out + "/", exe],
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=60)
        check_equal(r.returncode, 0, "wrestool on %s" % exe)
        images = []
        for name in sorted(os.listdir(out)):
            with open(os.path.join(out, name), "rb") as f:
                images.append(f.read())
    check(len(images) == 4 and all(image in product for image in images),
          "%s: %d icon images, not the product icon's" % (os.path.basename(exe), len(images)))


def service_state(session):
    """(registered, running) as the service manager reports them."""
    code, out = session.run([LOADER, "sc", "query", "Corvane WebServer"])
    return code == 0, "RUNNING" in out


def expected_programs():
    names = ["crvnwebserver.exe", "README.txt", "libssl-3.dll", "libcrypto-3.dll"]
    names += [n + ".exe" for n in ("crvntray", "crvnnetdrv")
              if os.path.exists(os.path.join(BIN_DIR, n + ".exe"))]
    return names


def install_dir(session):
    for folder in ("Program Files (x86)", "Program Files"):
        path = session.drive_c(folder, "Corvane")
        if os.path.isdir(path):
            return path
    return session.drive_c("Program Files (x86)", "Corvane")


def check_installed(session, instdir):
    for name in expected_programs() + ["crvnwebserver.conf", "uninstall.exe",
                                       os.path.join("www", "index.html"),
                                       os.path.join("private", "admin.htpasswd")]:
        check(os.path.isfile(os.path.join(instdir, name)), "not installed: %s" % name)
    win_instdir = "C:\\" + os.path.relpath(instdir, session.drive_c()).replace("/", "\\")
    with open(os.path.join(instdir, "crvnwebserver.conf"), "rb") as f:
        raw = f.read()
    check_equal(raw.count(b"\n"), raw.count(b"\r\n"), "configuration lines ending in CRLF")
    conf = raw.decode().split("\r\n")
    for line in ("ports 127.0.0.1:%d" % PORT, "root %s\\www" % win_instdir, "admin_uri /admin",
                 "error_log C:\\ProgramData\\Corvane\\logs\\error.log", "auth_realm corvane",
                 "protect /admin=%s\\private\\admin.htpasswd" % win_instdir):
        check(line in conf, "configuration lacks %r: %r" % (line, conf))
    # The user's guide: plain text with Windows line ends.
    with open(os.path.join(instdir, "README.txt"), "rb") as f:
        readme = f.read()
    check(readme.count(b"\r\n") > 20 and readme.count(b"\n") == readme.count(b"\r\n") and
          b"admin.htpasswd" in readme and b"```" not in readme, "README.txt: %r" % readme[:200])
    menu = session.drive_c("ProgramData", "Microsoft", "Windows", "Start Menu", "Programs",
                           "Corvane")
    check(os.path.isfile(os.path.join(menu, "Corvane configuration page.url")), "Start menu")
    if "crvntray.exe" in expected_programs():
        check(os.path.isfile(os.path.join(menu, "Corvane tray.lnk")), "tray in the Start menu")
        startup = [os.path.join(d, "Corvane tray.lnk") for d, _, files in
                   os.walk(session.drive_c("users")) if "Corvane tray.lnk" in files]
        check(any("Startup" in p or "StartUp" in p for p in startup), "tray at log-on")
    code, out = session.run([LOADER, "reg", "query", SERVICE_KEY, "/v", "ImagePath"])
    # Quoted: an unquoted path under "Program Files" would be split at its blank.
    check(code == 0 and '"' + win_instdir + '\\crvnwebserver.exe"' in out, "service path: %r" % out)
    check_equal(reg_value(session, SERVICE_KEY, "Description"), "HTTP webserver", "description")
    check_equal(reg_value(session, UNINST_KEY, "DisplayVersion"), VERSION, "version")
    check_equal(service_state(session), (True, True), "service (registered, running)")


def reg_value(session, key, name):
    """A string value as reg query shows it, or None."""
    code, out = session.run([LOADER, "reg", "query", key, "/v", name])
    m = re.search(r"^\s*%s\s+REG_\w+\s+(.*)$" % re.escape(name), out, re.M)
    return m.group(1).rstrip() if code == 0 and m else None


def admin_status(password):
    """The configuration page's HTTP status for curl with Digest (None: no password)."""
    args = ["curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "30"]
    if password is not None:
        args += ["--digest", "-u", "admin:" + password]
    r = subprocess.run(args + ["http://127.0.0.1:%d/admin" % PORT], stdout=subprocess.PIPE,
                       timeout=60)
    return int(r.stdout or 0)


def check_pages(password):
    """The start page leads to the configuration page, which answers only with
    the password."""
    check(wait_for_port(PORT, timeout=60), "nothing listens on %d" % PORT)
    status, _, page = split_response(raw_request(PORT, b"GET / HTTP/1.0\r\n\r\n", timeout=30))
    check_equal(status, "HTTP/1.1 200 OK", "start page")
    check(b'url=/admin"' in page and b'href="/admin"' in page, "start page: %r" % page[:300])
    check_equal(admin_status(None), 401, "configuration page without a password")
    check_equal(admin_status(password + "x"), 401, "configuration page with a wrong password")
    check_equal(admin_status(password), 200, "configuration page with the password")


def wait_until(condition, timeout=60):
    end = time.time() + timeout
    while time.time() < end:
        if condition():
            return True
        time.sleep(0.5)
    return condition()


def run_uninstaller(session, instdir, args):
    code, _ = session.run([LOADER, os.path.join(instdir, "uninstall.exe")] + args)
    check_equal(code, 0, "uninstaller exit status %r" % args)
    # The uninstaller goes on in a copy of itself that it started.
    check(wait_until(lambda: not os.path.exists(os.path.join(instdir, "uninstall.exe"))),
          "uninstaller did not finish")


def check_uninstalled_keeping(session, instdir, kept):
    """After an uninstallation that keeps the configuration: what is left."""
    check_equal(service_state(session)[0], False, "service registered after uninstall")
    check(not session.key_exists(EVENTLOG_KEY), "event-log source left")
    check(wait_until(lambda: not wait_for_port(PORT, timeout=0.5), 30),
          "port %d still answers" % PORT)
    left = sorted(os.path.relpath(os.path.join(d, f), instdir)
                  for d, _, files in os.walk(instdir) for f in files)
    check_equal(left, sorted(kept), "left in the folder")
    logs = session.drive_c("ProgramData", "Corvane", "logs")
    check(os.path.isfile(os.path.join(logs, "access.log")), "logs kept")
    check(not os.path.exists(session.drive_c("ProgramData", "Microsoft", "Windows",
                                             "Start Menu", "Programs", "Corvane")),
          "Start menu entries left")


def silent_cycles(session, setup):
    instdir_of = lambda: install_dir(session)  # noqa: E731
    htpasswd = os.path.join("private", "admin.htpasswd")
    note = os.path.join("private", "admin-password.txt")

    code, out = session.run([LOADER, setup, "/S", "/ADMINPASSWORD=" + PASSWORD])
    check_equal(code, 0, "installer exit status (output %r)" % out[-500:])
    instdir = instdir_of()
    check_installed(session, instdir)
    check_product_icon(os.path.join(instdir, "uninstall.exe"))
    check(not os.path.exists(os.path.join(instdir, note)), "a chosen password written down")
    check_pages(PASSWORD)
    check(session.key_exists(EVENTLOG_KEY), "no event-log source while the service runs")

    # A configuration the user edited and the password stay; everything else goes.
    with open(os.path.join(instdir, "crvnwebserver.conf"), "ab") as f:
        f.write(b"# edited\r\n")
    with open(os.path.join(instdir, htpasswd), "rb") as f:
        password_file = f.read()
    run_uninstaller(session, instdir, ["/S"])
    check_uninstalled_keeping(session, instdir, ["crvnwebserver.conf", htpasswd])

    # Installing again keeps the edited configuration and the password, even
    # when another is given; /PURGE removes them and the logs with the rest.
    code, out = session.run([LOADER, setup, "/S", "/ADMINPASSWORD=another-one"])
    check_equal(code, 0, "second installation (output %r)" % out[-500:])
    with open(os.path.join(instdir, "crvnwebserver.conf"), "rb") as f:
        check(f.read().endswith(b"# edited\r\n"), "edited configuration replaced")
    with open(os.path.join(instdir, htpasswd), "rb") as f:
        check_equal(f.read(), password_file, "password file after a new installation")
    check_pages(PASSWORD)
    run_uninstaller(session, instdir, ["/S", "/PURGE"])
    check(wait_until(lambda: not os.path.exists(instdir)), "folder left after /PURGE")
    check(not os.path.exists(session.drive_c("ProgramData", "Corvane")), "logs left after /PURGE")
    check_equal(service_state(session)[0], False, "service registered after /PURGE")

    # Without /ADMINPASSWORD: a random password, written down for administrators.
    code, out = session.run([LOADER, setup, "/S"])
    check_equal(code, 0, "installation without a password (output %r)" % out[-500:])
    with open(os.path.join(instdir, note), "rb") as f:
        random_password = f.read().decode().strip()
    check(re.fullmatch(r"[A-Za-z0-9_-]{20}", random_password), "random: %r" % random_password)
    check_pages(random_password)
    # A password too short, or one the option does not carry (quoted as a
    # whole, as the blank makes wine quote it), is refused before anything is done.
    for bad in ("/ADMINPASSWORD=short", "/ADMINPASSWORD=with blank"):
        code, _ = session.run([LOADER, setup, "/S", bad])
        check_equal(code, 2, "installer status for %r" % bad)
    check_pages(random_password)
    run_uninstaller(session, instdir, ["/S", "/PURGE"])
    check(wait_until(lambda: not os.path.exists(instdir)), "folder left after /PURGE")

    # A service that cannot start (its port taken): the installer says so in
    # its status, and no message box waits for a click.
    taken = socket.socket()
    try:
        # Past the connections the last server closed (TIME_WAIT); a
        # listener would still refuse the server's bind.
        taken.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        taken.bind(("127.0.0.1", PORT))
        taken.listen(1)
        code, out = session.run([LOADER, setup, "/S", "/ADMINPASSWORD=" + PASSWORD], timeout=300)
        check_equal(code, 2, "installer status with the port taken (output %r)" % out[-500:])
        check_equal(service_state(session), (True, False), "service (registered, running)")
        # Through its pages (the password kept): the finish page says so, and
        # where the error log is.
        proc = subprocess.Popen([LOADER, setup], env=session.env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            session.wait_for_text(CAPTION, "this installs it again")
            session.keys("Return")
            session.wait_for_text(CAPTION, "Destination Folder")
            session.keys("Return")
            shown = session.wait_for_text(CAPTION, "Corvane WebServer did not start", timeout=300)
            check("The service Corvane WebServer did not start: its error log "
                  "C:\\ProgramData\\Corvane\\logs\\error.log tells why" in shown and
                  " runs, with" not in shown, "finish page: %r" % shown)
            session.keys("space", "Return")  # without starting the tray
            check_equal(proc.wait(timeout=60), 2, "installer status")
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
    finally:
        taken.close()
    run_uninstaller(session, instdir, ["/S", "/PURGE"])
    check(wait_until(lambda: not os.path.exists(instdir)), "folder left after /PURGE")


def tray_runs(session):
    probe = os.path.join(BIN_DIR, "trayprobe.exe")
    return session.run([LOADER, probe, "window"])[0] == 0


def gui_run(session, exe, text, keys, caption):
    """Starts exe with its pages, waits for a window of caption showing text,
    presses keys; the exit status."""
    proc = subprocess.Popen([LOADER, exe], env=session.env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        session.wait_for_text(caption, text)
        session.keys(*keys)
        return proc.wait(timeout=60)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()


def upgrade_with_the_tray_running(session, older, setup):
    code, out = session.run([LOADER, older, "/S", "/ADMINPASSWORD=" + PASSWORD])
    check_equal(code, 0, "older installation (output %r)" % out[-500:])
    instdir = install_dir(session)
    check_equal(reg_value(session, UNINST_KEY, "DisplayVersion"), OLDER, "older version")
    # As the release before left it: no password, a configuration without
    # protect that the user edited.
    shutil.rmtree(os.path.join(instdir, "private"))
    conf_path = os.path.join(instdir, "crvnwebserver.conf")
    with open(conf_path, "rb") as f:
        lines = [line for line in f.read().split(b"\r\n") if not line.startswith(b"protect ")]
    edited = b"\r\n".join(lines).rstrip(b"\r\n") + b"\r\n# edited\r\n"
    with open(conf_path, "wb") as f:
        f.write(edited)
    # The welcome page says what it upgrades (left with Escape and Yes).
    gui_run(session, setup, "Corvane %s is installed: this upgrades it to %s." % (OLDER, VERSION),
            ["Escape", "Return"], CAPTION)
    check_equal(reg_value(session, UNINST_KEY, "DisplayVersion"), OLDER, "after leaving")
    tray = None
    if "crvntray.exe" in expected_programs():
        # As after the user's log-on.
        tray = subprocess.Popen([LOADER, os.path.join(instdir, "crvntray.exe")], env=session.env,
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        check(wait_until(lambda: tray_runs(session)), "the tray program does not run")
    try:
        code, out = session.run([LOADER, setup, "/S", "/ADMINPASSWORD=" + PASSWORD])
        check_equal(code, 0, "upgrade (output %r)" % out[-500:])
        check_installed(session, instdir)
        with open(conf_path, "rb") as f:
            conf = f.read()
        # The edits stay; the page gets its password file's protect line.
        check(conf.startswith(edited) and
              conf[len(edited):].startswith(b"protect /admin=") and b"admin.htpasswd" in conf,
              "configuration after the upgrade: %r" % conf[-300:])
        check_pages(PASSWORD)
        if tray is not None:
            check(wait_until(lambda: tray.poll() is not None, 30), "the tray was not ended")
            check(wait_until(lambda: tray_runs(session)), "the tray does not run again")
        # The older installer asks before it replaces the newer version; No
        # (its default) leaves it.
        check_equal(gui_run(session, older, "newer than this %s" % OLDER, ["Return"],
                            "Corvane %s Setup" % OLDER), 2, "older installer's status")
        check_equal(reg_value(session, UNINST_KEY, "DisplayVersion"), VERSION, "after No")

        # An upgrade that cannot replace a file (here a folder where the guide
        # goes) fails, and puts the earlier programs and the service back.
        readme = os.path.join(instdir, "README.txt")
        os.remove(readme)
        os.makedirs(readme)
        code, out = session.run([LOADER, setup, "/S", "/ADMINPASSWORD=" + PASSWORD])
        check(code != 0, "an upgrade that could not replace a file succeeded")
        check_equal(service_state(session), (True, True), "service after the failed upgrade")
        check(os.path.isfile(os.path.join(instdir, "crvnwebserver.exe")), "program left out")
        check_pages(PASSWORD)
        if tray is not None:
            check(wait_until(lambda: tray_runs(session)), "no tray after the failed upgrade")
        os.rmdir(readme)
    finally:
        if tray is not None and tray.poll() is None:
            tray.kill()
            tray.wait()
    run_uninstaller(session, instdir, ["/S", "/PURGE"])
    check(wait_until(lambda: not os.path.exists(instdir)), "folder left after /PURGE")
    session.run(["wine", "taskkill", "/F", "/IM", "crvntray.exe"])


def control(text, line_text):
    """The line (with its state lines) of the control whose text is line_text."""
    match = re.search(r"^control [^\n]* text=%s\n((?:  [^\n]*\n)*)" % re.escape(line_text),
                      text + "\n", re.M)
    return match.group(0) if match else None


def pages_install_and_uninstall(session, setup):
    proc = subprocess.Popen([LOADER, setup], env=session.env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        shown = session.wait_for_text(CAPTION, "This installs the Corvane web server")
        # The product's own line at the foot, not the installer tool's.
        check("Corvane %s" % VERSION in shown and "Nullsoft" not in shown, shown)
        session.keys("Return")
        session.wait_for_text(CAPTION, "Destination Folder")
        session.keys("Return")
        shown = session.wait_for_text(CAPTION, "Password of the configuration page")
        check(re.search(r"class=Edit text=[^\n]*\n  focus=1", shown), "password field focus")
        session.keys("type:" + PAGE_PASSWORD, "Tab", "type:" + PAGE_PASSWORD, "Return")
        shown = session.wait_for_text(CAPTION, "Start the tray program", timeout=300)
        tray_box = control(shown, "Start the tray program") or ""
        page_box = control(shown, "Open the configuration page") or ""
        if "crvntray.exe" in expected_programs():
            check("checked=1" in tray_box, "tray box: %r" % tray_box)
        check("checked=0" in page_box, "configuration page box: %r" % page_box)
        check("the password you chose" in shown and
              "The service Corvane WebServer runs, with its configuration page at "
              "http://localhost:8888/admin." in shown, "finish page: %r" % shown)
        session.keys("Return")
        try:
            check_equal(proc.wait(timeout=60), 0, "installer exit status")
        except subprocess.TimeoutExpired:
            session.fail("the installer did not end after Finish")
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    instdir = install_dir(session)
    check_installed(session, instdir)
    check_pages(PAGE_PASSWORD)
    if "crvntray.exe" in expected_programs():
        probe = os.path.join(BIN_DIR, "trayprobe.exe")
        check(wait_until(lambda: session.run([LOADER, probe, "window"])[0] == 0),
              "the tray program does not run after the installation")
    with open(session.urls) as f:
        check_equal(f.read(), "", "addresses opened with the box unchecked")

    # The uninstaller's question has No focused: Return keeps the configuration.
    proc = subprocess.Popen([LOADER, os.path.join(instdir, "uninstall.exe")], env=session.env,
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    try:
        session.wait_for_text(UNINSTALL_CAPTION, "Uninstall Corvane")
        session.keys("Return")
        end = time.time() + 60
        question = None
        while question is None and time.time() < end:
            for _, controls in session.windows():
                text = "\n".join(controls)
                if "Remove the configuration" in text:
                    question = text
            time.sleep(1)
        if question is None:
            session.fail("no question about the configuration")
        check(os.path.isfile(os.path.join(instdir, "crvnwebserver.exe")) and
              service_state(session)[0], "removed before the question was answered")
        no = control(question, "&No") or control(question, "No") or ""
        check("focus=1" in no, "No is not focused: %r" % question)
        session.keys("Return")
        session.wait_for_text(UNINSTALL_CAPTION, "Completed")
        session.keys("Return")
    finally:
        if proc.poll() is None:
            proc.wait(timeout=60)
    check(wait_until(lambda: not os.path.exists(os.path.join(instdir, "uninstall.exe"))),
          "uninstaller did not finish")
    # The configuration as installed goes (a new installation writes it again);
    # the password stays.
    check_uninstalled_keeping(session, instdir, [os.path.join("private", "admin.htpasswd")])


def installer_installs_serves_and_uninstalls():
    with open(LOCK, "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        tmp = tempfile.mkdtemp(prefix="crvn-nsis-")
        session = None
        try:
            setup = build_installer(os.path.join(tmp, "current"))
            check_equal(os.path.basename(setup), "corvane-%s-setup.exe" % VERSION, "installer")
            older = build_installer(os.path.join(tmp, "older"), OLDER)
            session = Session(tmp)
            session.boot()
            check(not wait_for_port(PORT, timeout=0.5), "port %d is already in use" % PORT)
            upgrade_with_the_tray_running(session, older, setup)
            silent_cycles(session, setup)
            pages_install_and_uninstall(session, setup)
        finally:
            if session is not None:
                session.close()
            shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main([installer_installs_serves_and_uninstalls])
