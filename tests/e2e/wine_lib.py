"""A private wine prefix for tests that need a whole Windows session: the
service manager (which must outlive each program), or a desktop on a display
of its own. Every wine process started here ends with the prefix."""

import os
import shutil
import subprocess
import tempfile

import crvn_testlib

LOADER = "/usr/lib/wine/wine"


class Session:
    def __init__(self, display=None):
        self.prefix = tempfile.mkdtemp(prefix="crvn-wine-")
        self.env = dict(os.environ)
        self.env["WINEPREFIX"] = self.prefix
        self.env["WINEDEBUG"] = "-all"
        self.env.pop("DISPLAY", None)
        if display is not None:
            self.env["DISPLAY"] = display

    def tool(self, args, timeout=120):
        """Runs a wine tool (wineboot, wineserver, wine reg ...) to its end,
        output into a file, not a pipe the wine server would inherit."""
        with tempfile.TemporaryFile() as out:
            r = subprocess.run(args, env=self.env, stdin=subprocess.DEVNULL, stdout=out,
                               stderr=subprocess.STDOUT, timeout=timeout)
            out.seek(0)
            return r.returncode, out.read().decode("utf-8", "replace").replace("\r\n", "\n")

    def boot(self):
        """A fresh prefix with one persistent wine server and one services.exe."""
        self.tool(["wineboot", "-i"], timeout=300)
        self.tool(["wineserver", "-k"])
        self.tool(["wineserver", "-w"])
        self.tool(["wineserver", "-p"])
        self.tool(["wineboot"], timeout=300)

    def popen(self, program, args, cwd, stdout, stderr):
        return subprocess.Popen([LOADER, program] + list(args), cwd=cwd, env=self.env,
                                stdin=subprocess.DEVNULL, stdout=stdout, stderr=stderr)

    def run(self, program, args, cwd, timeout=120):
        """(exit code, stderr) of the program run to its end."""
        with tempfile.TemporaryFile() as err:
            p = self.popen(program, args, cwd, subprocess.DEVNULL, err)
            try:
                code = p.wait(timeout=timeout)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
                raise AssertionError("%s did not end" % " ".join(args))
            err.seek(0)
            return code, err.read().decode("utf-8", "replace").replace("\r\n", "\n")

    def close(self):
        self.tool(["wineserver", "-k"])
        self.tool(["wineserver", "-w"])
        if not os.environ.get("CRVN_KEEP"):
            shutil.rmtree(self.prefix, ignore_errors=True)


class Xvfb:
    """A virtual display on a free number (Xvfb picks it)."""

    def __init__(self):
        read_end, write_end = os.pipe()
        self.proc = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0",
                                      "1024x768x24", "-nolisten", "tcp"],
                                     pass_fds=(write_end,), stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as f:
            number = f.readline().strip()
        if not number:
            self.close()
            raise AssertionError("Xvfb did not start")
        self.display = ":" + number

    def close(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


def wait_until(predicate, timeout, step=0.5):
    # Wine's predicates start programs: a slower step than the native one.
    return crvn_testlib.wait_until(predicate, timeout, step)
