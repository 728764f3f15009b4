#!/usr/bin/env bash
# Checks the formatting and the shell scripts, then builds every configuration
# and runs all of its tests through CTest: the native build, then the same build
# on Linux's own serial drivers in a QEMU guest (the drivers stage), the native
# build under AddressSanitizer and ThreadSanitizer, the Windows build under Wine
# (against the native build's loop-back plug, so it comes after it), and a short
# fuzzing run; then builds the Debian package from the native build and checks it.
#
# The Windows build is the whole tool when BREM_QT_MINGW names a Qt for
# MinGW-w64 (its prefix or tarball; README, Windows), and the serial module
# alone without one.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh test

# GUI tests need no display.
export QT_QPA_PLATFORM=offscreen
# install-deps.sh made the locale with a decimal comma: a test that finds none fails.
export BREM_REQUIRE_COMMA_LOCALE=1

echo "== format"
scripts/format-check.sh

windows=(-DBREM_SERIAL_ONLY=ON)
if [ -n "${BREM_QT_MINGW:-}" ]; then
    windows=(-DBREM_SERIAL_ONLY=OFF -DBREM_QT_MINGW="$BREM_QT_MINGW")
fi

for preset in default drivers asan tsan windows fuzz; do
    echo "== $preset"
    began=$SECONDS
    if [ "$preset" = drivers ]; then
        # The default build, in a guest: its test preset runs only that (tests/drivers). Where
        # QEMU cannot run, the test skips (CI fails it) and says why in one line, which CTest
        # shows only for a failure.
        ctest --preset drivers
        grep -h '^drivers stage: QEMU cannot run here' build/default/Testing/Temporary/LastTest.log || true
        echo "== $preset took $((SECONDS - began)) s"
        continue
    elif [ "$preset" = windows ]; then
        if [ -z "${BREM_QT_MINGW:-}" ]; then
            echo "Windows stage: the serial module only; the tool itself was left out, as no Qt for MinGW-w64 is given (set BREM_QT_MINGW: README, Windows)"
        fi
        cmake --preset "$preset" "${windows[@]}" >/dev/null
    else
        cmake --preset "$preset" >/dev/null
    fi
    cmake --build --preset "$preset"
    ctest --preset "$preset"
    echo "== $preset took $((SECONDS - began)) s"
done

echo "== package"
scripts/package-check.sh
