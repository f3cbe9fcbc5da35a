#!/usr/bin/env bash
# Installs what is needed, builds every preset and runs every test:
# native, native under AddressSanitizer + UndefinedBehaviorSanitizer, the
# Windows cross build under wine, the threaded parts under ThreadSanitizer,
# and each fuzz target for a short while on its seeds.
set -euo pipefail
cd "$(dirname "$0")/.."

# Asks for root (sudo) only when something is missing.
bash scripts/install-deps.sh

jobs=$(nproc)
status=0
for preset in default sanitize windows tsan fuzz; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
done
for preset in default sanitize windows tsan fuzz; do
  echo "=== tests: $preset"
  ctest --preset "$preset" -j "$jobs" || status=1
done
exit $status
