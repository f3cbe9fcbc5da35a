#!/usr/bin/env bash
# Builds crvnwebserver and runs it in the foreground on its embedded defaults
# (port 8080, the program's directory as web root). Ctrl-C stops it.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "$(id -u)" = 0 ]; then bash scripts/install-deps.sh; else sudo bash scripts/install-deps.sh; fi
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)"
exec build/default/bin/crvnwebserver -desktop "$@"
