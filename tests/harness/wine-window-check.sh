#!/usr/bin/env bash
# Runs the real window check (tests/e2e/WindowCheck.cpp) under Wine on an X
# display of its own, in Wine's virtual desktop, which draws Windows frames:
# COM5 is the native loop-back plug and COM7 names no device. The check's
# screenshot of the desktop is written to shot.png.
#
# Usage: wine-window-check.sh <BremBurnin.exe> <loopplug> <shot.png> <window_check.exe>
set -euo pipefail

[ $# -eq 4 ] || { echo "usage: $0 <BremBurnin.exe> <loopplug> <shot.png> <window_check.exe>" >&2; exit 2; }
# shellcheck source=tests/harness/wine-display.sh
. "$(dirname "$(realpath "$0")")/wine-display.sh"
tool=$(realpath "$1")
plug=$(realpath "$2")
shot=$(realpath "$3")
check=$(realpath "$4")
for file in "$check" "$tool"; do
    [ -f "$file" ] || { echo "$0: no program at $file" >&2; exit 2; }
done
[ -x "$plug" ] || { echo "$0: no loop-back plug at $plug" >&2; exit 2; }
command -v import >/dev/null || { echo "$0: import is missing (Debian: imagemagick)" >&2; exit 2; }

# shellcheck source=tests/harness/wine-prefix.sh
. "$here/wine-prefix.sh"

# Every window in one virtual desktop of a fixed size, framed by Wine itself.
wine reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f >/dev/null 2>&1
wine reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d 1024x768 /f >/dev/null 2>&1

rm -f "$WINEPREFIX/dosdevices/com7"
link="$WINEPREFIX/dosdevices/com5"
if ! start_plug "$plug"; then
    echo "$0: the loop-back plug did not start:" >&2
    cat "$work/plug.log" >&2
    exit 1
fi

request="$work/shot-request"
status=0
BREM_SHOT_FILE=$(winepath -w "$request") timeout -k 10 600 \
    wine "$check" "$(winepath -w "$tool")" window </dev/null >"$work/check.log" 2>&1 &
check_pid=$!
while kill -0 "$check_pid" 2>/dev/null; do
    if [ -e "$request" ]; then
        # The virtual desktop alone, at the top left of the display.
        import -window root -crop 1024x768+0+0 +repage "$shot"
        rm -f "$request"
    fi
    sleep 0.1
done
wait "$check_pid" || status=$?
tr -d '\r' <"$work/check.log"
exit $status
