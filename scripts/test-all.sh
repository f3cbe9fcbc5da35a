#!/usr/bin/env bash
# Installs what is needed, builds every preset and runs every test:
# native, native under AddressSanitizer + UndefinedBehaviorSanitizer, and the
# Windows cross build under wine.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "$(id -u)" = 0 ]; then bash scripts/install-deps.sh; else sudo bash scripts/install-deps.sh; fi

jobs=$(nproc)
status=0
# OpenSSL for the Windows installer and its TLS tests; cached after the
# machine's first run. Done before the windows preset is configured, which
# picks the build up.
bash scripts/build-openssl-mingw.sh
bash scripts/fetch-openssl10-test-dlls.sh
for preset in default sanitize windows; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
done
# The packages (the tests make and install their own copies).
cmake --build --preset default --target package
cmake --build --preset windows --target package
for preset in default sanitize windows; do
  echo "=== tests: $preset"
  ctest --preset "$preset" -j "$jobs" || status=1
done
exit $status
