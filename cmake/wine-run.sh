#!/usr/bin/env bash
# Runs a Windows test program under wine with a prefix private to the build tree.
# The wineserver is started detached first so that it does not inherit (and hold
# open) the pipes through which the test runner reads the program's output.
set -u
exe="$1"; shift
export WINEPREFIX="${WINEPREFIX:-$(cd "$(dirname "$exe")" && pwd)/wineprefix}"
export WINEDEBUG=-all
loader=/usr/lib/wine/wine
if file "$exe" 2>/dev/null | grep -q 'x86-64'; then loader=/usr/lib/wine/wine64; fi
[ -x "$loader" ] || loader=wine
wineserver -p >/dev/null 2>&1 </dev/null
exec "$loader" "$exe" "$@"
