#!/usr/bin/env bash
# Builds crvnwebserver and runs it in the foreground on port 8080 of the
# loopback address, serving the start page in www/ with the configuration page
# at /admin, then prints the addresses it really listens on. The
# configuration file beside the built program, where the server looks for it,
# is written only when there is none: edits to it are kept. Server options may
# follow (-name value). Ctrl-C stops the server.
# Installs only what building and running the server needs (apt-get, root or
# sudo on a fresh Debian 12); scripts/test-all.sh installs the rest.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh server
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" --target crvnwebserver
bin=build/default/bin
conf="$PWD/$bin/crvnwebserver.conf"
if [ ! -e "$conf" ]; then
  cat > "$conf" <<CONF
# Written once by scripts/run-server.sh; edit freely, it is not rewritten.
# One option per line: name, blank, value. Comments on lines of their own.
# Loopback only, so the configuration page may answer without a password
# here (admin_open; without it and without protect the page answers 403).
ports 127.0.0.1:8080
# Folder whose files are served
root $PWD/www
# Address of the configuration page
admin_uri /admin
admin_open yes
# Keep connections open between requests
keep_alive yes
CONF
fi
echo "Configuration: $conf"

"$bin/crvnwebserver" -desktop "$@" &
server=$!
trap 'kill -INT "$server" 2>/dev/null || true' INT TERM

# Ports marked for TLS ("8443s") in the configuration or on the command line.
tls_ports=" $( { sed -n 's/^ports //p' "$conf"; printf '%s\n' "$@"; } |
  tr ',' '\n' | sed -n 's/^\(.*:\)\{0,1\}\([0-9]\{1,5\}\)s$/\2/p' | tr '\n' ' ')"

# The listeners of the server's own process, as the system reports them.
listening=""
for _ in $(seq 100); do
  kill -0 "$server" 2>/dev/null || break
  listening=$(ss -Hltnp 2>/dev/null | awk -v pid="pid=$server," 'index($0, pid) { print $4 }')
  [ -n "$listening" ] && break
  sleep 0.1
done
if [ -z "$listening" ]; then
  echo "The server listens on no port (see its messages above)." >&2
else
  for address in $listening; do
    port=${address##*:}
    host=${address%:*}
    case "$host" in 0.0.0.0 | '*' | '[::]') host=localhost ;; esac
    scheme=http
    case "$tls_ports" in *" $port "*) scheme=https ;; esac
    echo "Listening on $address: $scheme://$host:$port/ (configuration page $scheme://$host:$port/admin)"
  done
  echo "Ctrl-C stops the server."
fi
status=0
wait "$server" || status=$?
# A signal that interrupted the first wait leaves the server still stopping.
if kill -0 "$server" 2>/dev/null; then wait "$server" || status=$?; fi
exit "$status"
