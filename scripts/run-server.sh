#!/usr/bin/env bash
# Builds crvnwebserver and runs it in the foreground on port 8080 of the
# loopback address, serving the start page in www/ with the configuration page
# at /admin. The configuration file beside the built program, where the server
# looks for it, is written only when there is none: edits to it are kept.
# Ctrl-C stops the server.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "$(id -u)" = 0 ]; then bash scripts/install-deps.sh; else sudo bash scripts/install-deps.sh; fi
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" --target crvnwebserver
bin=build/default/bin
conf="$PWD/$bin/crvnwebserver.conf"
if [ ! -e "$conf" ]; then
  cat > "$conf" <<CONF
# Written once by scripts/run-server.sh; edit freely, it is not rewritten.
# One option per line: name, blank, value. Comments on lines of their own.
# Loopback only: the configuration page changes options without a password.
ports 127.0.0.1:8080
# Folder whose files are served
root $PWD/www
# Address of the configuration page
admin_uri /admin
# Keep connections open between requests
keep_alive yes
CONF
fi
echo "Configuration: $conf"
echo "Listening on: $(sed -n 's/^ports //p' "$conf" | tail -1) (as written: http://localhost:8080/," \
  "configuration page http://localhost:8080/admin). Ctrl-C stops the server."
exec "$bin/crvnwebserver" -desktop "$@"
