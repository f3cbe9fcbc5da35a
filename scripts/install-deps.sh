#!/usr/bin/env bash
# Installs what building and testing need on a fresh Debian 12 machine (run as
# root; asks through sudo otherwise). Safe to run again: packages already
# present are left as they are.
#   install-deps.sh          everything scripts/test-all.sh builds and runs
#   install-deps.sh server   only what building and running the native server needs
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
set_name="${1:-all}"

# The default preset configures its unit tests too, so GoogleTest is part of
# building; ss (iproute2) shows scripts/run-server.sh the server's listeners.
server="build-essential cmake ninja-build googletest libgtest-dev python3 iproute2"
native="$server libssl-dev openssl libssl3
  curl ca-certificates perl php-cgi procps psmisc chromium file util-linux
  clang libclang-rt-14-dev"
cross="g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix wine wine64 xvfb xdotool"
# Packages: the installer, the Debian package and its checks (man renders the
# man page, logrotate runs the package's rotation file, systemd-analyze scores
# the unit's sandbox), OpenSSL's Windows build from Debian's sources, the npm
# client for the 1.0 test DLLs.
native="$native nsis dpkg-dev lintian adduser init-system-helpers man-db logrotate systemd"
command -v npm >/dev/null || native="$native npm"
# The request-smuggling tests: nginx as a reverse proxy and as a peer to
# compare with, python3-h11 as the reference parser.
native="$native nginx-light python3-h11"
# The TLS listener's rating: testssl.sh scans it.
native="$native testssl.sh"

# OpenSSL's sources for the Windows build come from deb-src entries made from
# the machine's own entries of the archive that serves OpenSSL's binary
# packages (same addresses, suites, components and keys).
write_deb_src_entries() {
  local uris
  uris=$(apt-cache policy openssl | awk '$2 ~ /^[a-z]+:\/\// { sub(/\/$/, "", $2); print $2 }' | sort -u)
  [ -n "$uris" ] || { echo "no package source serves openssl" >&2; return 1; }
  local dir="${CRVN_APT_DIR:-/etc/apt}" sources lists
  shopt -s nullglob
  sources=("$dir"/sources.list.d/*.sources)
  lists=("$dir"/sources.list.d/*.list)
  [ -f "$dir/sources.list" ] && lists+=("$dir/sources.list")
  shopt -u nullglob
  # No file at all would make awk read its standard input.
  [ ${#sources[@]} -gt 0 ] || sources=(/dev/null)
  [ ${#lists[@]} -gt 0 ] || lists=(/dev/null)
  # deb822 stanzas: "Types: deb" becomes "Types: deb-src".
  awk -v uris="$uris" '
    BEGIN { RS = ""; n = split(uris, u, "\n"); for (i = 1; i <= n; i++) want[u[i]] = 1 }
    FILENAME ~ /corvane-deb-src/ { next }
    {
      m = split($0, line, "\n"); out = ""; binary = 0; source = 0; served = 0; off = 0
      for (i = 1; i <= m; i++) {
        l = line[i]
        if (l ~ /^#/) continue
        if (l ~ /^Types:/) {
          binary = (l ~ /[: \t]deb([ \t]|$)/); source = (l ~ /deb-src/); l = "Types: deb-src"
        }
        if (l ~ /^URIs:/) {
          k = split(substr(l, 6), w, /[ \t]+/)
          for (j = 1; j <= k; j++) { sub(/\/$/, "", w[j]); if (w[j] in want) served = 1 }
        }
        if (l ~ /^Enabled:[ \t]*[Nn]o/) off = 1
        out = out l "\n"
      }
      if (binary && !source && served && !off) printf "%s\n", out
    }' "${sources[@]}" > "$dir/sources.list.d/corvane-deb-src.sources.new"
  # One-line entries: "deb [options] uri suite components".
  awk -v uris="$uris" '
    BEGIN { n = split(uris, u, "\n"); for (i = 1; i <= n; i++) want[u[i]] = 1 }
    FILENAME ~ /corvane-deb-src/ || $1 != "deb" { next }
    {
      i = 2
      if ($i ~ /^\[/) while ($i !~ /\]$/ && i < NF) i++
      if ($i ~ /^\[/ || $i ~ /\]$/) i++
      uri = $i; sub(/\/$/, "", uri)
      if (uri in want) { $1 = "deb-src"; print }
    }' "${lists[@]}" > "$dir/sources.list.d/corvane-deb-src.list.new"
  for f in "$dir"/sources.list.d/corvane-deb-src.sources "$dir"/sources.list.d/corvane-deb-src.list; do
    if [ -s "$f.new" ]; then mv "$f.new" "$f"; else rm -f "$f.new" "$f"; fi
  done
}
refresh=""
if [ "$set_name" = server ]; then
  native="$server"
  cross=""
fi
# grep reads to the end: with -q it would stop early, and the broken pipe
# would count as a failure under pipefail.
if [ "$set_name" != server ] &&
  ! apt-cache showsrc openssl 2>/dev/null | grep '^Version:' >/dev/null; then
  refresh=yes
fi
# The tray program's icon is rendered from SVG and its resources read back in the tests.
tray="imagemagick librsvg2-bin icoutils"
wine32="wine32:i386"
if [ "$set_name" = server ]; then tray=""; wine32=""; fi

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
for p in $native $cross $tray $wine32; do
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
  # The entries come from apt's own lists: make sure they are there.
  apt-get update -qq
  write_deb_src_entries
fi
if [ -z "$need" ]; then
  apt-get update -qq
  exit 0
fi

if [ -n "$wine32" ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
fi
apt-get update -qq
# Packaged services (nginx's on port 80) are not started: the tests run
# their own instances.
if [ ! -e /usr/sbin/policy-rc.d ]; then
  printf '#!/bin/sh\nexit 101\n' > /usr/sbin/policy-rc.d
  chmod 755 /usr/sbin/policy-rc.d
  trap 'rm -f /usr/sbin/policy-rc.d' EXIT
fi
apt-get install -y -qq --no-install-recommends $native $cross $tray >/dev/null
# wine32 runs the 32-bit programs; without it a 32-bit .exe exits 0 silently.
if [ -n "$wine32" ]; then
  apt-get install -y -qq --no-install-recommends $wine32 >/dev/null
fi
