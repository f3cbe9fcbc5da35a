#!/usr/bin/env python3
"""The engine's rooms and their one-way rule: a file under webserver/<room>/
includes headers of its own room and of rooms below it, never of a room above.
websvr.h (the public records and API) may be included from every room.
Handlers write through the response writer: they include no socket or
transport header.

Usage: check_layering.py <webserver folder>; exit status 1 on any violation."""
import pathlib
import re
import sys

# Lowest first.
ROOMS = ["core", "config", "transport", "http", "access", "handlers", "server"]
# What a room may not include although it lies below, per room.
FORBIDDEN = {
    "handlers": ["platform/net.h", "platform/file_send.h", "webserver/transport/"],
}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def violations(root):
    found = []
    for path in sorted(root.rglob("*")):
        if path.suffix not in (".h", ".cpp"):
            continue
        rel = path.relative_to(root)
        room = rel.parts[0] if len(rel.parts) > 1 else None
        if room is not None and room not in ROOMS:
            found.append(f"{rel}: not in a known room ({', '.join(ROOMS)})")
            continue
        for target in INCLUDE.findall(path.read_text(errors="replace")):
            for banned in FORBIDDEN.get(room, []):
                if target.startswith(banned):
                    found.append(f"{rel}: includes {target}, which {room}/ may not use")
            parts = target.split("/")
            if parts[0] != "webserver" or len(parts) < 3:
                continue
            if room is None:
                found.append(f"{rel}: the public header includes {target}")
            elif parts[1] not in ROOMS:
                found.append(f"{rel}: includes {target} from no known room")
            elif ROOMS.index(parts[1]) > ROOMS.index(room):
                found.append(f"{rel}: includes {target}, a room above {room}/")
    return found


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    found = violations(pathlib.Path(sys.argv[1]))
    for line in found:
        print(line)
    if not found:
        print("layering ok")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
