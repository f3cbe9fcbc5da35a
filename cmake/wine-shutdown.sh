#!/usr/bin/env bash
# Ends the wine prefix the Windows tests share: its server and every program
# still running in it. Fails when a process of the prefix outlives that.
set -u
prefix="$1"
[ -d "$prefix" ] || exit 0
export WINEPREFIX="$prefix"
wineserver -k </dev/null >/dev/null 2>&1
wineserver -w </dev/null >/dev/null 2>&1
left=""
for env in /proc/[0-9]*/environ; do
  pid=${env#/proc/}; pid=${pid%/environ}
  if tr '\0' '\n' <"$env" 2>/dev/null | grep -qxF "WINEPREFIX=$prefix"; then
    left="$left $pid:$(tr '\0' ' ' </proc/$pid/cmdline 2>/dev/null)"
  fi
done
if [ -n "$left" ]; then
  echo "wine processes still running in $prefix:$left"
  exit 1
fi
echo "wine prefix $prefix shut down"
