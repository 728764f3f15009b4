#!/usr/bin/env bash
# Builds every configuration and runs all of its tests through CTest.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh test

# GUI tests need no display.
export QT_QPA_PLATFORM=offscreen

for preset in default asan tsan; do
    echo "== $preset"
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset"
    ctest --preset "$preset"
done
