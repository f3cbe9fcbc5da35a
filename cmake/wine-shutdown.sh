#!/usr/bin/env bash
# Ends the wine prefixes the Windows tests made in the build's program folder
# (the shared one and those of single tests): their servers and every program
# still running in them. Fails when a process of one outlives that.
set -u
bin="$1"
left=""
for prefix in "$bin"/*wineprefix*; do
  [ -d "$prefix" ] || continue
  WINEPREFIX="$prefix" wineserver -k </dev/null >/dev/null 2>&1
  WINEPREFIX="$prefix" wineserver -w </dev/null >/dev/null 2>&1
  for env in /proc/[0-9]*/environ; do
    pid=${env#/proc/}; pid=${pid%/environ}
    if { tr '\0' '\n' <"$env"; } 2>/dev/null | grep -qxF "WINEPREFIX=$prefix"; then
      left="$left $pid:$({ tr '\0' ' ' </proc/$pid/cmdline; } 2>/dev/null)"
    fi
  done
  echo "shut down $prefix"
done
if [ -n "$left" ]; then
  echo "wine processes still running:$left"
  exit 1
fi
