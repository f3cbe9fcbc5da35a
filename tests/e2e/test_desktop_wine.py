"""Desktop mode under wine on a virtual display: the log window titled
"Corvane WebServer" lists the lines, its Shutdown button asks for
confirmation, No keeps the server and Yes stops it with exit status 0."""

import os
import subprocess
import sys
import time

from crvn_testlib import (IS_WINE, case, check, check_equal, curl, main, prepare_server,
                          remove_server_dir, wait_for_port)
from wine_lib import Session, Xvfb, wait_until

TITLE = "Corvane WebServer"
CONFIRM = "Confirm Shutdown this service"


def xdotool(session, *args):
    r = subprocess.run(["xdotool"] + list(args), env=session.env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=30)
    return r.stdout.decode().split()


def windows(session):
    return xdotool(session, "search", "--name", "^%s$" % TITLE)


def read(path):
    with open(path, "rb") as f:
        return f.read().decode("utf-8", "replace").replace("\r\n", "\n")


def press_shutdown(session, window):
    # The button sits centred under the list, 13 px above the bottom edge
    # (dialog units 160,216 50x14 of a 370x237 dialog).
    geometry = xdotool(session, "getwindowgeometry", "--shell", window)
    size = dict(item.split("=") for item in geometry)
    x = int(size["WIDTH"]) * 185 // 370
    y = int(size["HEIGHT"]) * 223 // 237
    xdotool(session, "mousemove", "--window", window, str(x), str(y), "click", "1")


@case
def desktop_window_lists_lines_and_shuts_down_on_yes():
    srv = prepare_server()
    xvfb = Xvfb()
    session = Session(display=xvfb.display)
    proc = None
    err_path = os.path.join(srv.dir, "stderr.txt")
    try:
        session.boot()
        with open(err_path, "wb") as err:
            proc = session.popen(srv.program, ["-desktop"], srv.dir, subprocess.DEVNULL, err)
        check(wait_for_port(srv.port, proc, timeout=90), "desktop server does not listen")
        window = wait_until(lambda: windows(session), 60)
        check(len(window) == 1, "windows titled %r: %r" % (TITLE, window))

        press_shutdown(session, window[0])
        check(wait_until(lambda: len(windows(session)) == 2, 30), "no confirmation box")
        listening = "Information: listening on http://127.0.0.1:%d/" % srv.port
        check_equal(read(err_path), listening + "\n" + CONFIRM + "\n", "standard error")
        xdotool(session, "key", "Return")  # No is the default button
        check(wait_until(lambda: len(windows(session)) == 1, 30), "confirmation box stays")
        time.sleep(1)
        check(proc.poll() is None, "No stopped the server")
        check_equal(curl(srv, "/")[0], 0, "curl after No")

        press_shutdown(session, window[0])
        check(wait_until(lambda: len(windows(session)) == 2, 30), "no confirmation box")
        xdotool(session, "key", "y")
        check_equal(proc.wait(timeout=60), 0, "exit status after Yes")
        # Each row is echoed as the list holds it, read back from the list.
        check_equal([l for l in read(err_path).split("\n") if l and "fixme" not in l],
                    [listening, CONFIRM, CONFIRM, "Information: Shutdown requested",
                     "Information: Corvane WebServer stopped"], "lines")
    finally:
        if proc is not None and proc.poll() is None:
            proc.kill()
            proc.wait()
        session.close()
        xvfb.close()
        remove_server_dir(srv)


if __name__ == "__main__":
    if not IS_WINE:
        print("the desktop window needs wine: nothing to run in this build")
        sys.exit(77)
    main()
