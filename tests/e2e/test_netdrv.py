"""crvnnetdrv under wine: the real program beside stand-ins for tapinstall and
netsh that log every call; the listings go to the fixed folder in the prefix."""

import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import crvn_testlib as t  # noqa: E402
from crvn_testlib import case, check, check_equal  # noqa: E402

SKIP = 77
USAGE = "Usage: crvnnetdrv.exe -[i|u] {install|uninstall} \n"
# The prefix is this test's own, so that ending its wine processes touches
# no other test's programs.
PREFIX = os.path.join(os.path.abspath(t.BIN_DIR or "."), "wineprefix-netdrv")
LISTING_DIR = os.path.join(PREFIX, "drive_c", "ProgramData", "halvard", "corvane", "temp")


def wine_env(standin_dir):
    env = dict(os.environ)
    env["WINEPREFIX"] = PREFIX
    env["WINEDEBUG"] = "-all"
    env["CRVN_STANDIN_DIR"] = t.host_path(standin_dir)
    return env


def read_text(path):
    if not os.path.exists(path):
        return ""
    with open(path, "rb") as f:
        return f.read().decode("latin-1").replace("\r\n", "\n")


def run(command, cwd, standin_dir):
    """Runs a wine command to its end, output into files; returns
    (exit status, stdout, stderr)."""
    out_path = os.path.join(standin_dir, "stdout.txt")
    err_path = os.path.join(standin_dir, "stderr.txt")
    with open(out_path, "wb") as out, open(err_path, "wb") as err:
        code = subprocess.run(command, cwd=cwd, stdin=subprocess.DEVNULL, stdout=out,
                              stderr=err, env=wine_env(standin_dir), timeout=180).returncode
    return code, read_text(out_path), read_text(err_path)


class Install:
    """crvnnetdrv.exe with the stand-ins in a folder whose name has blanks and
    parentheses, as "Program Files (x86)" has."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="crvn netdrv (x86) ")
        shutil.copy2(os.path.join(t.BIN_DIR, "crvnnetdrv.exe"), self.dir)
        for tool in ("tapinstall", "netsh"):
            shutil.copy2(os.path.join(t.BIN_DIR, "standin_%s.exe" % tool),
                         os.path.join(self.dir, tool + ".exe"))
        self.win_dir = t.host_path(self.dir)

    def run(self, args):
        return run([t.WINE, os.path.join(self.dir, "crvnnetdrv.exe")] + list(args),
                   self.dir, self.dir)

    def calls(self):
        return [line for line in read_text(os.path.join(self.dir, "calls.log")).split("\n") if line]

    def tool(self, *words):
        return "tapinstall [%s\\tapinstall]" % self.win_dir + "".join(" [%s]" % w for w in words)

    def close(self):
        if not os.environ.get("CRVN_KEEP"):
            shutil.rmtree(self.dir, ignore_errors=True)


LIST = "netsh [netsh] [interface] [ipv4] [show] [interfaces]"
RENAME = "netsh [netsh] [interface] [set] [interface] [name] [=] [Ethernet 3] [newname] [=] [Corvane]"


def listing(name):
    return read_text(os.path.join(LISTING_DIR, name))


@case
def no_option_does_nothing():
    inst = Install()
    try:
        for args in ([], ["install"], ["--", "-i"]):
            code, out, err = inst.run(args)
            check_equal(code, 0, "exit status of %r" % args)
            check_equal(out, "", "output of %r" % args)
            check_equal(inst.calls(), [], "calls of %r" % args)
    finally:
        inst.close()


@case
def install_renames_new_interface_and_disables_it():
    inst = Install()
    try:
        for name in ("before.lst", "after.lst"):
            with open(os.path.join(LISTING_DIR, name), "w") as f:
                f.write("stale\n")
        code, out, err = inst.run(["-i"])
        check_equal(code, 0, "exit status")
        check_equal(inst.calls(), [
            inst.tool("remove", "rod0915"),
            LIST,
            inst.tool("install", "OemWin10.inf", "rod0915"),
            LIST,
            RENAME,
            inst.tool("disable", "rod0915"),
        ], "calls")
        # The stand-ins' own lines show where each command ran.
        check_equal(out, "tapinstall done\ntapinstall done\nDevice found(Ethernet 3)Ok.\n"
                    "tapinstall done\n", "output")
        check("Ethernet 3" not in listing("before.lst") and "Ethernet\n" in listing("before.lst"),
              "before listing: %r" % listing("before.lst"))
        check("  Ethernet 3\n" in listing("after.lst"), "after listing: %r" % listing("after.lst"))
    finally:
        inst.close()


@case
def failed_install_renames_and_disables_nothing():
    inst = Install()
    try:
        open(os.path.join(inst.dir, "fail-install"), "w").close()
        code, out, err = inst.run(["-i"])
        check_equal(code, 0, "exit status")
        check_equal(inst.calls(), [
            inst.tool("remove", "rod0915"),
            LIST,
            inst.tool("install", "OemWin10.inf", "rod0915"),
            LIST,
        ], "calls")
        check_equal(out, "tapinstall done\ninstall failed\n", "output")
        check_equal(listing("before.lst"), listing("after.lst"), "listings")
    finally:
        inst.close()


@case
def options_run_in_order():
    inst = Install()
    try:
        code, out, err = inst.run(["-xu", "-n", "name", "-U", "uninstall", "-u"])
        check_equal(code, 0, "exit status")
        check_equal(inst.calls(), [inst.tool("remove", "rod0915")] * 2, "calls")
        check_equal(out, USAGE + "tapinstall done\n" + USAGE + "tapinstall done\n", "output")
        check_equal(err, "", "error output")
    finally:
        inst.close()


@case
def program_named_without_backslash_uses_working_directory():
    """Started from a batch file in another folder by a path written with
    forward slashes: the tool is taken from the working directory."""
    inst = Install()
    work = tempfile.mkdtemp(prefix="crvn-netdrv-cwd-")
    try:
        shutil.copy2(os.path.join(inst.dir, "tapinstall.exe"), work)
        program = t.host_path(os.path.join(inst.dir, "crvnnetdrv.exe")).replace("\\", "/")
        with open(os.path.join(work, "run.bat"), "w", newline="\r\n") as f:
            f.write('@"%s" -u\n' % program)
        code, out, err = run([t.WINE, "cmd", "/c", "run.bat"], work, work)
        check_equal(code, 0, "exit status")
        calls = [line for line in read_text(os.path.join(work, "calls.log")).split("\n") if line]
        check_equal(calls, ["tapinstall [%s\\tapinstall] [remove] [rod0915]" % t.host_path(work)],
                    "calls")
        check_equal(inst.calls(), [], "calls in the program's folder")
    finally:
        inst.close()
        shutil.rmtree(work, ignore_errors=True)


def prepare_prefix():
    """Starts the prefix (the first run creates it) and makes the listing
    folder, which the program expects to exist."""
    code = subprocess.run([t.WINE, os.path.join(t.BIN_DIR, "crvnnetdrv.exe")],
                          stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL, env=wine_env(tempfile.gettempdir()),
                          timeout=300).returncode
    check_equal(code, 0, "first program in the prefix")
    os.makedirs(LISTING_DIR, exist_ok=True)


def end_wine():
    env = dict(os.environ, WINEPREFIX=PREFIX)
    subprocess.run(["wineserver", "-k"], env=env, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    subprocess.run(["wineserver", "-w"], env=env, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)


def main():
    if not t.IS_WINE:
        print("crvnnetdrv is a Windows program: run by the windows preset")
        sys.exit(SKIP)
    for name in ("crvnnetdrv.exe", "standin_tapinstall.exe", "standin_netsh.exe"):
        if not os.path.exists(os.path.join(t.BIN_DIR, name)):
            print("program not found: %s" % name)
            sys.exit(1)
    passed = failed = 0
    try:
        prepare_prefix()
        passed, failed = t.run_cases(t.TESTS)
    finally:
        end_wine()
    print("%d passed, %d failed" % (passed, failed))
    sys.exit(1 if failed or not passed else 0)


if __name__ == "__main__":
    main()
