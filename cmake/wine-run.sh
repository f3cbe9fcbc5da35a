#!/usr/bin/env bash
# Runs a Windows test program under wine with a prefix private to the build tree.
# The wineserver and the prefix's own services are started detached first, with
# their output on /dev/null: otherwise they inherit (and hold open) the pipes
# through which the test runner reads the program's output, and the runner
# waits for them long after the program has ended.
set -u
exe="$1"; shift
export WINEPREFIX="${WINEPREFIX:-$(cd "$(dirname "$exe")" && pwd)/wineprefix}"
export WINEDEBUG=-all
loader=/usr/lib/wine/wine
if file "$exe" 2>/dev/null | grep -q 'x86-64'; then loader=/usr/lib/wine/wine64; fi
[ -x "$loader" ] || loader=wine
mkdir -p "$WINEPREFIX"
(
  flock 9
  # The lock descriptor must not live on in the server or services it starts.
  wineserver -p </dev/null >/dev/null 2>&1 9>&-
  # wineboot also brings up the prefix's services when the test run before
  # shut the prefix down (quick when they are up already).
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    wineboot -i </dev/null >/dev/null 2>&1 9>&-
  else
    wineboot </dev/null >/dev/null 2>&1 9>&-
  fi
) 9>"$WINEPREFIX.lock"
wineserver -p </dev/null >/dev/null 2>&1
exec "$loader" "$exe" "$@"
