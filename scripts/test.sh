#!/usr/bin/env bash
# Builds every configuration and runs all of its tests through CTest: the
# native build, the same under AddressSanitizer and ThreadSanitizer, the
# Windows serial module under Wine (against the native build's loop-back
# plug, so it comes after it), and a short fuzzing run; then builds the Debian
# package from the native build and checks it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh test

# GUI tests need no display.
export QT_QPA_PLATFORM=offscreen

for preset in default asan tsan mingw fuzz; do
    echo "== $preset"
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset"
    ctest --preset "$preset"
done

echo "== package"
scripts/package-check.sh
