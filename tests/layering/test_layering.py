#!/usr/bin/env python3
"""The engine keeps its rooms' one-way rule, and the check catches a break."""
import pathlib
import subprocess
import sys
import tempfile

HERE = pathlib.Path(__file__).resolve().parent
CHECK = HERE / "check_layering.py"
ENGINE = HERE.parent.parent / "webserver"


def run_check(root):
    return subprocess.run([sys.executable, str(CHECK), str(root)], capture_output=True, text=True)


def main():
    failures = []
    result = run_check(ENGINE)
    if result.returncode != 0:
        failures.append("the engine breaks its layering:\n" + result.stdout)

    with tempfile.TemporaryDirectory() as tmp:
        root = pathlib.Path(tmp)
        files = {
            "http/upward.cpp": '#include "webserver/http/request_head.h"\n'
                               '#include "webserver/server/request_cycle.h"\n',
            "handlers/socket.cpp": '#include "platform/net.h"\n',
            "config/fine.cpp": '#include "webserver/core/log.h"\n#include "webserver/websvr.h"\n',
            "stray/x.h": "",
        }
        for name, text in files.items():
            (root / name).parent.mkdir(parents=True, exist_ok=True)
            (root / name).write_text(text)
        result = run_check(root)
        expected = [
            "http/upward.cpp: includes webserver/server/request_cycle.h, a room above http/",
            "handlers/socket.cpp: includes platform/net.h, which handlers/ may not use",
            "stray/x.h: not in a known room",
        ]
        if result.returncode != 1:
            failures.append(f"an upward include passed the check (status {result.returncode})")
        for line in expected:
            if line not in result.stdout:
                failures.append(f"the check did not say: {line}\n{result.stdout}")
        if "config/fine.cpp" in result.stdout:
            failures.append("a downward include was taken for a violation:\n" + result.stdout)

    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
