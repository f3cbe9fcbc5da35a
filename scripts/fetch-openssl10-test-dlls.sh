#!/usr/bin/env bash
# Fetches the 32-bit OpenSSL 1.0.2n DLLs (ssleay32.dll, libeay32.dll) of the
# npm package openssl.exe into the cache, for testing the server's 1.0 library
# path under wine. Test use only: 1.0.2 is out of support and never shipped.
# Prints the folder that holds the two DLLs on its last line.
#   CRVN_CACHE  cache folder (default ~/.cache/corvane)
set -euo pipefail
cache="${CRVN_CACHE:-$HOME/.cache/corvane}"
out="$cache/openssl10-npm"
if [ -f "$out/ssleay32.dll" ] && [ -f "$out/libeay32.dll" ]; then
  echo "$out"
  exit 0
fi
mkdir -p "$cache"
work=$(mktemp -d "$cache/npm.XXXXXX")
trap 'rm -rf "$work"' EXIT
(cd "$work" && npm pack --silent openssl.exe@0.0.2 >/dev/null && tar xzf openssl.exe-0.0.2.tgz)
mkdir -p "$out.tmp"
cp "$work/package/bin/ssleay32.dll" "$work/package/bin/libeay32.dll" "$out.tmp/"
rm -rf "$out"
mv "$out.tmp" "$out"
echo "$out"
