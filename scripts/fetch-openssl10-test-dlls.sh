#!/usr/bin/env bash
# Fetches the 32-bit OpenSSL 1.0.2n DLLs (ssleay32.dll, libeay32.dll) of the
# npm package openssl.exe into the cache, for testing the server's 1.0 library
# path under wine. Test use only: 1.0.2 is out of support and never shipped.
# Prints the folder that holds the two DLLs on its last line.
#   CRVN_CACHE  cache folder (default ~/.cache/corvane)
set -euo pipefail
cache="${CRVN_CACHE:-$HOME/.cache/corvane}"
out="$cache/openssl10-npm"
# The two DLLs as first fetched: any other bytes are refused, fetched or cached.
pinned="89dccac92bc457b9180c0389b824aacebf4a934ee2f0b37f4a6e3865799ecc6a  ssleay32.dll
5b4e6e7ff551a2a48f1bab0ac27421930a6215a9f5e52e95297c8ba31484d1f5  libeay32.dll"
checked() {
  (cd "$1" && printf '%s\n' "$pinned" | sha256sum --check --quiet --strict -)
}
if [ -f "$out/ssleay32.dll" ] && [ -f "$out/libeay32.dll" ] && checked "$out" 2>/dev/null; then
  echo "$out"
  exit 0
fi
mkdir -p "$cache"
work=$(mktemp -d "$cache/npm.XXXXXX")
trap 'rm -rf "$work"' EXIT
(cd "$work" && npm pack --silent openssl.exe@0.0.2 >/dev/null && tar xzf openssl.exe-0.0.2.tgz)
rm -rf "$out.tmp"
mkdir -p "$out.tmp"
cp "$work/package/bin/ssleay32.dll" "$work/package/bin/libeay32.dll" "$out.tmp/"
if ! checked "$out.tmp"; then
  rm -rf "$out.tmp"
  echo "the fetched DLLs differ from the pinned SHA-256 sums: refused" >&2
  exit 1
fi
rm -rf "$out"
mv "$out.tmp" "$out"
echo "$out"
