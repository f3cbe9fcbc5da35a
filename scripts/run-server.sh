#!/usr/bin/env bash
# Builds crvnwebserver and runs it in the foreground on its embedded defaults:
# port 8080, serving the start page in www/. The configuration file is written
# beside the built program, where the server looks for it. Ctrl-C stops it.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "$(id -u)" = 0 ]; then bash scripts/install-deps.sh; else sudo bash scripts/install-deps.sh; fi
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" --target crvnwebserver
bin=build/default/bin
printf 'root %s\n' "$PWD/www" > "$bin/crvnwebserver.conf"
echo "Serving $PWD/www on http://localhost:8080/ (Ctrl-C to stop)"
exec "$bin/crvnwebserver" -desktop "$@"
