#!/usr/bin/env bash
# Installs what building and testing need on a fresh Debian 12 machine (run as root).
# Safe to run again: packages already present are left as they are.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive

native="build-essential cmake ninja-build googletest libgtest-dev libssl-dev openssl libssl3
  curl ca-certificates perl python3 php-cgi procps psmisc iproute2 chromium file util-linux"
cross="g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix wine wine64 xvfb xdotool"
# Packages: the installer, the Debian package and its checks, OpenSSL's
# Windows build from Debian's sources, the npm client for the 1.0 test DLLs.
native="$native nsis dpkg-dev lintian adduser init-system-helpers"
command -v npm >/dev/null || native="$native npm"

# OpenSSL's sources for the Windows build come from a deb-src entry.
refresh=""
if ! apt-cache showsrc openssl 2>/dev/null | grep -q '^Version:'; then
  printf '%s\n' "Types: deb-src" "URIs: http://deb.debian.org/debian" \
    "Suites: bookworm bookworm-updates" "Components: main" \
    "Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg" "" \
    "Types: deb-src" "URIs: http://deb.debian.org/debian-security" \
    "Suites: bookworm-security" "Components: main" \
    "Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg" \
    > /etc/apt/sources.list.d/corvane-deb-src.sources
  refresh=yes
fi
# The tray program's icon is rendered from SVG and its resources read back in the tests.
tray="imagemagick librsvg2-bin icoutils"

need=""
for p in $native $cross $tray wine32:i386; do
  dpkg -s "$p" >/dev/null 2>&1 || need="$need $p"
done
if [ -z "$need" ]; then
  [ -z "$refresh" ] || apt-get update -qq
  exit 0
fi

if ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
fi
apt-get update -qq
apt-get install -y -qq --no-install-recommends $native $cross $tray >/dev/null
# wine32 runs the 32-bit programs; without it a 32-bit .exe exits 0 silently.
apt-get install -y -qq --no-install-recommends wine32:i386 >/dev/null
