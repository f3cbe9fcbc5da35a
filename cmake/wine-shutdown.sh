#!/usr/bin/env bash
# Ends the wine prefixes the Windows tests made in the build's program folder
# (the shared one and those of single tests): their servers and every program
# still running in them, and the servers' folders in the temporary folder.
# Fails when a process of one outlives that.
set -u
bin="$1"
left=""
for prefix in "$bin"/*wineprefix*; do
  [ -d "$prefix" ] || continue
  left_before="$left"
  WINEPREFIX="$prefix" wineserver -k </dev/null >/dev/null 2>&1
  WINEPREFIX="$prefix" wineserver -w </dev/null >/dev/null 2>&1
  for env in /proc/[0-9]*/environ; do
    pid=${env#/proc/}; pid=${pid%/environ}
    if { tr '\0' '\n' <"$env"; } 2>/dev/null | grep -qxF "WINEPREFIX=$prefix"; then
      left="$left $pid:$({ tr '\0' ' ' </proc/$pid/cmdline; } 2>/dev/null)"
    fi
  done
  # The ended server's socket folder stays in the temporary folder: remove
  # it, unless a program still needs it to reach the server.
  [ "$left" = "$left_before" ] || continue
  server="server-$(stat -c %D "$prefix")-$(printf %x "$(stat -c %i "$prefix")")"
  for dir in "${TMPDIR:-/tmp}"/wine-*/"$server"; do
    [ -d "$dir" ] || continue
    rm -rf "$dir"
    rmdir "$(dirname "$dir")" 2>/dev/null
  done
  echo "shut down $prefix"
done
if [ -n "$left" ]; then
  echo "wine processes still running:$left"
  exit 1
fi
