"""crvntray under wine on a virtual desktop in Xvfb: the hidden window, the
notification icon, left and right clicks, the popup menu, the About box and
Exit. The shell's browser is a script that records the address it is given.
Windows build only (Linux has no tray program)."""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

from crvn_testlib import BIN_DIR, IS_WINE, case, check, check_equal, main, program_path

CONFIG_ADDRESS = "http://localhost:8888/"
SCREEN_W, SCREEN_H = 1024, 768
ICON_AT = (1013, 757)        # first notification icon on a 1024x768 wine desktop
ICON_BOX = (1000, 748, 24, 20)  # x, y, width, height around it
ELSEWHERE = (400, 300)        # empty desktop
STEP_TIMEOUT = 15

# wine's menu trace: an item added to a menu (identifier, text), then its position.
MENU_ITEM = re.compile(r'InsertMenuW hMenu \w+, pos -?\d+, flags \w+, id (\w+), str (L"[^"]*"|\w+)')
MENU_POSITION = re.compile(r"insert_menu_item inserting at (\d+)")


class Desktop:
    """Xvfb, a wine prefix of this test's own, and the tray program."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="crvn-tray-")
        self.urls = os.path.join(self.dir, "urls.txt")
        self.trace = os.path.join(self.dir, "tray-stderr.txt")
        self.xvfb = None
        self.tray = None
        self.env = None
        self.startup_menus = 0

    # ---------------------------------------------------------- set-up

    def start_x(self):
        read_fd, write_fd = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "%dx%dx24" % (SCREEN_W, SCREEN_H),
             "-nolisten", "tcp"], pass_fds=(write_fd,), stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        display = b""
        end = time.time() + STEP_TIMEOUT
        while not display.endswith(b"\n") and time.time() < end:
            chunk = os.read(read_fd, 16)
            if not chunk:
                break
            display += chunk
        os.close(read_fd)
        check(display.strip().isdigit(), "Xvfb gave no display: %r" % display)
        self.env = dict(os.environ)
        self.env.update(DISPLAY=":" + display.decode().strip(), WINEDEBUG="-all",
                        WINEPREFIX=os.path.join(os.path.abspath(BIN_DIR), "tray-wineprefix"))

    def wine(self, args, timeout=STEP_TIMEOUT * 4, env=None):
        """Runs a wine command to its end; output goes to a file (a pipe would be
        held open by the wineserver)."""
        out = os.path.join(self.dir, "wine-out.txt")
        with open(out, "wb") as f:
            r = subprocess.run(args, env=env or self.env, stdin=subprocess.DEVNULL, stdout=f,
                               stderr=subprocess.DEVNULL, timeout=timeout)
        with open(out, "rb") as f:
            return r.returncode, f.read().decode("utf-8", "replace").replace("\r\n", "\n")

    def prepare_prefix(self):
        # The Xvfb display must exist before the prefix's first process.
        if not os.path.exists(os.path.join(self.env["WINEPREFIX"], "system.reg")):
            self.wine(["wineboot", "-i"], timeout=180)
        recorder = os.path.join(self.dir, "browser.sh")
        with open(recorder, "w") as f:
            f.write('#!/bin/sh\nprintf "%%s\\n" "$@" >> "%s"\n' % self.urls)
        os.chmod(recorder, 0o755)
        reg = os.path.join(self.dir, "tray.reg")
        with open(reg, "w") as f:
            f.write("REGEDIT4\n\n"
                    "[HKEY_CURRENT_USER\\Software\\Wine\\WineBrowser]\n"
                    "\"Browsers\"=\"%s\"\n\n"
                    # Every program of the prefix runs on one virtual desktop with a task bar.
                    "[HKEY_CURRENT_USER\\Software\\Wine\\Explorer]\n\"Desktop\"=\"Default\"\n\n"
                    "[HKEY_CURRENT_USER\\Software\\Wine\\Explorer\\Desktops]\n"
                    "\"Default\"=\"%dx%d\"\n" % (recorder, SCREEN_W, SCREEN_H))
        code, _ = self.wine(["wine", "regedit", "/S", reg])
        check_equal(code, 0, "regedit status")
        # The desktop is chosen when the wineserver's session starts: start anew.
        self.wine(["wineserver", "-k"])
        self.wine(["wineserver", "-w"])

    def start_tray(self):
        """Starts the copied program with wine's menu trace on its standard error."""
        exe = os.path.join(self.dir, "crvntray.exe")
        shutil.copy2(program_path("crvntray"), exe)
        open(self.urls, "w").close()
        env = dict(self.env, WINEDEBUG="-all,+menu")
        with open(self.trace, "wb") as err:
            self.tray = subprocess.Popen([wine_loader(exe), exe], env=env, cwd=self.dir,
                                         stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                         stderr=err)
        check(wait_until(lambda: self.probe("window")[0] == 0, 60), "no window of class Corvane")
        check(wait_until(self.icon_shown), "no notification icon")
        self.startup_menus = len(self.built_menus())
        self.focus_desktop()

    def stop(self):
        """Ends everything this test started, whatever state it is in."""
        if self.tray is not None and self.tray.poll() is None:
            self.tray.kill()
            self.tray.wait()
        if self.env is not None:
            for args in (["wineserver", "-k"], ["wineserver", "-w"]):
                try:
                    subprocess.run(args, env=self.env, timeout=30, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                except subprocess.TimeoutExpired:
                    pass
        if self.xvfb is not None:
            self.xvfb.terminate()
            try:
                self.xvfb.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.xvfb.kill()
                self.xvfb.wait()
        if not os.environ.get("CRVN_KEEP"):
            shutil.rmtree(self.dir, ignore_errors=True)

    # ---------------------------------------------------------- looking

    def probe(self, what):
        """(status, output) of trayprobe: window, menu or about."""
        exe = program_path("trayprobe")
        return self.wine([wine_loader(exe), exe, what])

    def screen_box(self, x, y, w, h):
        """RGB bytes of a screen rectangle."""
        shot = os.path.join(self.dir, "shot.png")
        subprocess.run(["import", "-display", self.env["DISPLAY"], "-window", "root", shot],
                       check=True, timeout=STEP_TIMEOUT, stderr=subprocess.DEVNULL)
        return subprocess.run(["convert", shot, "-crop", "%dx%d+%d+%d" % (w, h, x, y), "rgb:-"],
                              check=True, timeout=STEP_TIMEOUT, stdout=subprocess.PIPE).stdout

    def icon_shown(self):
        """The icon's own colours (blue tile, orange vane) are in the tray corner."""
        rgb = self.screen_box(*ICON_BOX)
        pixels = [rgb[i:i + 3] for i in range(0, len(rgb), 3)]
        orange = sum(1 for r, g, b in pixels if r > 200 and 100 < g < 200 and b < 100)
        blue = sum(1 for r, g, b in pixels if b > 120 and r < 80 and g < 140)
        return orange >= 3 and blue >= 40

    def menu_rect(self):
        code, out = self.probe("menu")
        if code != 0:
            return None
        m = re.search(r"rect=(-?\d+),(-?\d+),(-?\d+),(-?\d+)", out)
        return tuple(int(v) for v in m.groups()) if m else None

    def about_box(self):
        code, out = self.probe("about")
        return out if code == 0 else None

    def urls_seen(self):
        with open(self.urls) as f:
            return f.read().split()

    def built_menus(self):
        """Items of each menu made in the program, in order: [[(id, text or None)]]."""
        with open(self.trace, "rb") as f:
            text = f.read().decode("utf-8", "replace").replace("\r\n", "\n")
        menus = []
        item = None
        for line in text.split("\n"):
            m = MENU_ITEM.search(line)
            if m:
                item = (int(m.group(1), 16), m.group(2)[2:-1] if m.group(2)[:2] == 'L"' else None)
                continue
            m = MENU_POSITION.search(line)
            if m and item is not None:
                if m.group(1) == "0":
                    menus.append([])
                if menus:
                    menus[-1].append(item)
                item = None
        return menus

    def popup_menus(self):
        """The menus built after start-up, less wine's own system menus."""
        return [m for m in self.built_menus()[self.startup_menus:]
                if not any(ident >= 0xF000 for ident, _ in m)]

    # ---------------------------------------------------------- acting

    def xdo(self, *args):
        subprocess.run(["xdotool"] + [str(a) for a in args], env=self.env, check=True,
                       timeout=STEP_TIMEOUT)

    def click(self, x, y, button=1):
        self.xdo("mousemove", x, y)
        time.sleep(0.3)
        self.xdo("click", button)

    def focus_desktop(self):
        """Keys reach wine through the X focus, which nothing gives it here (no window manager)."""
        desktop = subprocess.run(["xdotool", "search", "--name", "Wine desktop"], env=self.env,
                                 stdout=subprocess.PIPE, timeout=STEP_TIMEOUT).stdout.split()
        check(desktop, "no wine desktop window")
        self.xdo("windowfocus", desktop[0].decode())

    def key(self, name):
        self.xdo("key", name)

    def open_menu(self):
        menus_before = len(self.popup_menus())
        self.click(*ICON_AT, button=3)
        check(wait_until(lambda: self.menu_rect() is not None), "no popup menu after a right click")
        check(wait_until(lambda: len(self.popup_menus()) == menus_before + 1),
              "the right click built no new menu")
        # Away from the icon, so that its tooltip does not cover the menu.
        left, top, right, bottom = self.menu_rect()
        self.xdo("mousemove", left + 4, top - 20)
        return left, top, right, bottom

    def choose(self, item):
        """Clicks a menu item: 0 About, 1 Corvane Configuration, 2 Exit."""
        left, top, right, bottom = self.open_menu()
        # Two text rows, the separator, one text row; rows are alike in height.
        y = {0: top + (bottom - top) * 17 // 100, 1: top + (bottom - top) * 43 // 100,
             2: bottom - (bottom - top) * 18 // 100}[item]
        self.click(left + 12, y)
        check(wait_until(lambda: self.menu_rect() is None), "the menu stayed open")

    def open_about(self):
        self.choose(0)
        check(wait_until(lambda: self.about_box() is not None), "no About box")
        return self.about_box()


def wine_loader(exe):
    """The loader that runs exe directly, so that its exit status is the program's."""
    with open(exe, "rb") as f:
        head = f.read(4096)
    pe = int.from_bytes(head[0x3C:0x40], "little")
    machine = int.from_bytes(head[pe + 4:pe + 6], "little")
    return "/usr/lib/wine/wine64" if machine == 0x8664 else "/usr/lib/wine/wine"


def wait_until(condition, timeout=STEP_TIMEOUT):
    end = time.time() + timeout
    while time.time() < end:
        if condition():
            return True
        time.sleep(0.3)
    return False


DESK = Desktop()


@case
def starts_with_hidden_window_and_icon():
    code, out = DESK.probe("window")
    check_equal(code, 0, "probe status")
    check_equal(out.split("\n")[:2], ["title=Corvane Configurator", "visible=0"], "hidden window")
    check(DESK.icon_shown(), "icon not drawn")
    check(DESK.menu_rect() is None, "a menu is open at start")
    check_equal(DESK.urls_seen(), [], "addresses opened at start")


@case
def left_click_opens_address_without_menu():
    DESK.click(*ICON_AT)
    check(wait_until(lambda: DESK.urls_seen()), "nothing opened")
    time.sleep(1)
    check_equal(DESK.urls_seen(), [CONFIG_ADDRESS], "opened addresses")
    check(DESK.menu_rect() is None, "a left click showed a menu")
    DESK.xdo("mousemove", *ELSEWHERE)


@case
def right_click_menu_is_built_anew_and_closes_on_a_click_elsewhere():
    for _ in range(2):
        DESK.open_menu()
        check_equal(DESK.popup_menus()[-1],
                    [(104, "About"), (32781, "Corvane Configuration"), (32783, None),
                     (105, "Exit")], "menu items")
        DESK.click(*ELSEWHERE)
        check(wait_until(lambda: DESK.menu_rect() is None), "the menu did not close")
    check_equal(DESK.urls_seen(), [CONFIG_ADDRESS], "opened addresses")
    check(DESK.about_box() is None, "a dismissed menu opened the About box")


@case
def menu_configuration_opens_the_same_address():
    DESK.choose(1)
    check(wait_until(lambda: len(DESK.urls_seen()) == 2), "nothing opened from the menu")
    check_equal(DESK.urls_seen(), [CONFIG_ADDRESS] * 2, "opened addresses")


@case
def about_box_shows_version_and_closes_on_ok_enter_escape():
    out = DESK.open_about()
    check(re.search(r"^control id=-1 rect=\S+ class=Static text=Corvane Configurator Version 1\.0\.2$",
                    out, re.M), "version text: %r" % out)
    check(re.search(r"^control id=2 rect=\S+ class=Static text=#107$", out, re.M), "icon: %r" % out)
    check(re.search(r"^caption= rect=", out, re.M), "caption: %r" % out)
    ok = re.search(r"^control id=1 rect=(\d+),(\d+),(\d+),(\d+) class=Button text=OK$", out, re.M)
    check(ok, "OK button: %r" % out)
    left, top, right, bottom = (int(v) for v in ok.groups())
    DESK.click((left + right) // 2, (top + bottom) // 2)
    check(wait_until(lambda: DESK.about_box() is None), "OK did not close the About box")
    for key in ("Return", "Escape"):
        DESK.open_about()
        DESK.key(key)
        if not wait_until(lambda: DESK.about_box() is None, timeout=5):
            # Under load a synthetic key can reach the X server before wine has
            # given the new dialog the focus: press it once more.
            DESK.key(key)
        check(wait_until(lambda: DESK.about_box() is None), "%s did not close the About box" % key)
    check(DESK.tray.poll() is None, "the program ended")


@case
def exit_removes_icon_and_ends_with_status_zero():
    DESK.choose(2)
    try:
        code = DESK.tray.wait(timeout=STEP_TIMEOUT)
    except subprocess.TimeoutExpired:
        raise AssertionError("the program did not end on Exit")
    check_equal(code, 0, "exit status")
    check(wait_until(lambda: not DESK.icon_shown()), "the icon stayed in the tray")
    check_equal(DESK.urls_seen(), [CONFIG_ADDRESS] * 2, "opened addresses")


if __name__ == "__main__":
    if not IS_WINE:
        print("crvntray is a Windows program: nothing to run in this build")
        sys.exit(77)
    try:
        DESK.start_x()
        DESK.prepare_prefix()
        DESK.start_tray()
        main()
    finally:
        DESK.stop()
