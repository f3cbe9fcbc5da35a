#!/usr/bin/env bash
# Cross-builds the OpenSSL 3 libraries (libssl-3.dll, libcrypto-3.dll) for the
# 32-bit Windows programs from Debian's openssl source package, libraries only.
# The result is cached outside the source tree, keyed by the source version, so
# that repeated runs on one machine build it once. Prints the folder that holds
# the two DLLs on its last line.
#   CRVN_CACHE  cache folder (default ~/.cache/corvane)
# Needs a deb-src entry (scripts/install-deps.sh adds one) and dpkg-dev.
set -euo pipefail

cache="${CRVN_CACHE:-$HOME/.cache/corvane}"
versions=$(apt-cache showsrc openssl 2>/dev/null | sed -n 's/^Version: //p' | sort -rV)
if [ -z "$versions" ]; then
  echo "build-openssl-mingw: no openssl source package known to apt (deb-src entry missing?)" >&2
  exit 1
fi
# A build of any known version will do; the newest one already built wins.
for version in $versions; do
  out="$cache/openssl-mingw-i686-$version"
  if [ -f "$out/libssl-3.dll" ] && [ -f "$out/libcrypto-3.dll" ]; then
    echo "$out"
    exit 0
  fi
done

mkdir -p "$cache"
work=$(mktemp -d "$cache/openssl-build.XXXXXX")
trap 'rm -rf "$work"' EXIT
started=$(date +%s)
# The newest version that the mirror still holds.
for version in $versions; do
  if (cd "$work" && apt-get source -qq --download-only "openssl=$version" >/dev/null 2>&1); then
    break
  fi
  rm -f "$work"/openssl_*
done
ls "$work"/openssl_*.dsc >/dev/null 2>&1 || { echo "build-openssl-mingw: cannot fetch openssl sources" >&2; exit 1; }
out="$cache/openssl-mingw-i686-$version"
(
  cd "$work"
  dpkg-source -x --no-check openssl_*.dsc src >/dev/null
  cd src
  # Libraries only (no tests, documents or command-line tool); no
  # engine or legacy modules to load from elsewhere at run time. No assembler:
  # the perlasm output for mingw does not assemble with binutils 2.40.
  ./Configure mingw shared no-asm no-tests no-engine no-module \
    --cross-compile-prefix=i686-w64-mingw32- --libdir=lib >/dev/null
  # The two DLLs alone: build_libs would compile everything again for the
  # static libraries.
  make -s build_generated >/dev/null
  make -s -j"$(nproc)" libcrypto-3.dll libssl-3.dll >/dev/null
  i686-w64-mingw32-strip --strip-unneeded libssl-3.dll libcrypto-3.dll
) >"$work/build.log" 2>&1 || { tail -40 "$work/build.log" >&2; exit 1; }
mkdir -p "$out.tmp"
cp "$work/src/libssl-3.dll" "$work/src/libcrypto-3.dll" "$work/src/LICENSE.txt" "$out.tmp/"
rm -rf "$out"
mv "$out.tmp" "$out"
echo "build-openssl-mingw: built OpenSSL $version in $(($(date +%s) - started)) s" >&2
echo "$out"
