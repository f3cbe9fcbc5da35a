#!/usr/bin/env bash
# Installs what building and testing need on a fresh Debian 12 machine (run as root).
# Safe to run again: packages already present are left as they are.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive

native="build-essential cmake ninja-build googletest libgtest-dev libssl-dev openssl libssl3
  curl ca-certificates perl python3 php-cgi procps psmisc iproute2 chromium file util-linux
  clang libclang-rt-14-dev"
cross="g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix wine wine64 xvfb xdotool"
# Packages: the installer, the Debian package and its checks (logrotate runs
# the package's rotation file), OpenSSL's Windows build from Debian's
# sources, the npm client for the 1.0 test DLLs.
native="$native nsis dpkg-dev lintian adduser init-system-helpers logrotate"
command -v npm >/dev/null || native="$native npm"

# OpenSSL's sources for the Windows build come from a deb-src entry.
# (Written once root is sure: see below.)
write_deb_src_entry() {
  printf '%s\n' "Types: deb-src" "URIs: http://deb.debian.org/debian" \
    "Suites: bookworm bookworm-updates" "Components: main" \
    "Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg" "" \
    "Types: deb-src" "URIs: http://deb.debian.org/debian-security" \
    "Suites: bookworm-security" "Components: main" \
    "Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg" \
    > /etc/apt/sources.list.d/corvane-deb-src.sources
}
refresh=""
# grep reads to the end: with -q it would stop early, and the broken pipe
# would count as a failure under pipefail.
if ! apt-cache showsrc openssl 2>/dev/null | grep '^Version:' >/dev/null; then
  refresh=yes
fi
# The tray program's icon is rendered from SVG and its resources read back in the tests.
tray="imagemagick librsvg2-bin icoutils"

# A bare name is ambiguous once another architecture's build of the package
# is installed too (libssl3 and libssl3:i386): ask for the native one, or the
# architecture-independent one.
arch=$(dpkg --print-architecture)
is_installed() {
  local names="$1:$arch $1:all"
  case "$1" in *:*) names="$1" ;; esac
  for n in $names; do
    [ "$(dpkg-query -W -f='${db:Status-Status}' "$n" 2>/dev/null)" = installed ] && return 0
  done
  return 1
}

need=""
for p in $native $cross $tray wine32:i386; do
  is_installed "$p" || need="$need $p"
done
# A machine that has everything needs neither the network nor root.
if [ -z "$need" ] && [ -z "$refresh" ]; then
  exit 0
fi
if [ "$(id -u)" != 0 ]; then
  exec sudo bash "$0" "$@"
fi
if [ -n "$refresh" ]; then
  write_deb_src_entry
fi
if [ -z "$need" ]; then
  apt-get update -qq
  exit 0
fi

if ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
fi
apt-get update -qq
apt-get install -y -qq --no-install-recommends $native $cross $tray >/dev/null
# wine32 runs the 32-bit programs; without it a 32-bit .exe exits 0 silently.
apt-get install -y -qq --no-install-recommends wine32:i386 >/dev/null
