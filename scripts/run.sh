#!/usr/bin/env bash
# Starts a virtual loop-back plug in the background, says which device to type
# into the COM field, runs the tool, and ends the plug when the tool ends.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/default

plugOut=$(mktemp)
"$build/tools/loopplug" >"$plugOut" &
plug=$!
trap 'kill "$plug" 2>/dev/null; wait "$plug" 2>/dev/null; rm -f "$plugOut"' EXIT

for _ in $(seq 100); do
    device=$(head -n 1 "$plugOut")
    [ -n "$device" ] && break
    sleep 0.1
done
if [ -z "${device:-}" ]; then
    echo "The virtual loop-back plug did not start." >&2
    exit 1
fi

cat <<MSG
A virtual loop-back plug is ready at $device
Type $device into the COM field and press Start; press Stop to end the test.
(For a real adapter, type its device instead, for example /dev/ttyUSB0.)
MSG
"$build/app/BremBurnin"
