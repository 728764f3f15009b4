#!/usr/bin/env bash
# Runs the window checks under Wine on an X display of its own, in Wine's virtual desktop of
# 1920 x 1080, which draws Windows frames, at 96, 120, 144 and 192 pixels per inch, with Wine's
# own fonts and with the fallback font Wine has without them:
# - the layout check (tests/e2e/LayoutCheck.cpp) at each of those: the window's outer rectangle,
#   and every control inside the client area with its text whole;
# - the real program driven from outside (tests/e2e/WindowCheck.cpp) at 96 and 144 pixels per
#   inch with Wine's fonts, COM5 the native loop-back plug and COM7 no device; the plug's
#   trace, which tells the check what the program did to the port, is BREM_PLUG_LOG. Its
#   screenshots of the desktop are written to window-wine.png and window-wine-144dpi.png in
#   <shot folder>.
#
# Usage: wine-window-check.sh <BremBurnin.exe> <loopplug> <shot folder> <layout_check.exe> <window_check.exe>
set -euo pipefail

usage="usage: $0 <BremBurnin.exe> <loopplug> <shot folder> <layout_check.exe> <window_check.exe>"
[ $# -eq 5 ] || { echo "$usage" >&2; exit 2; }
# shellcheck source=tests/harness/wine-display.sh
. "$(dirname "$(realpath "$0")")/wine-display.sh"
tool=$(realpath "$1")
plug=$(realpath "$2")
shots=$(realpath "$3")
layout=$(realpath "$4")
check=$(realpath "$5")
for file in "$check" "$layout" "$tool"; do
    [ -f "$file" ] || { echo "$0: no program at $file" >&2; exit 2; }
done
[ -x "$plug" ] || { echo "$0: no loop-back plug at $plug" >&2; exit 2; }
command -v import >/dev/null || { echo "$0: import is missing (Debian: imagemagick)" >&2; exit 2; }
mkdir -p "$shots"

# shellcheck source=tests/harness/wine-prefix.sh
. "$here/wine-prefix.sh"

# Every window in one virtual desktop of a fixed size, framed by Wine itself.
wine reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f >/dev/null 2>&1
wine reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d 1920x1080 /f >/dev/null 2>&1

# The screen's pixels per inch, as Display Settings sets them: the user's and the machine's. Each
# program reads them as it starts. A registry write between two runs has been seen to fail now
# and then with nothing said: it gets a second and a third try, and if it still fails, the
# harness says why and goes on with the next check.
set_dpi() {
    local try
    for try in 1 2 3; do
        if wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$1" /f \
            >"$work/reg.log" 2>&1 &&
            wine reg add 'HKLM\System\CurrentControlSet\Hardware Profiles\Current\Software\Fonts' \
                /v LogPixels /t REG_DWORD /d "$1" /f >>"$work/reg.log" 2>&1; then
            return 0
        fi
        echo "setting $1 dpi failed (try $try of 3):"
        tr -d '\r' <"$work/reg.log"
        sleep 1
    done
    status=1
    return 1
}

status=0
run_layout_checks() {
    local fonts=$1 dpi
    for dpi in 96 120 144 192; do
        echo "-- the layout at $dpi dpi, $fonts"
        set_dpi "$dpi" || continue
        if ! timeout -k 10 120 wine "$layout" </dev/null >"$work/layout.log" 2>&1; then
            status=1
        fi
        tr -d '\r' <"$work/layout.log"
    done
}

# The real program from outside, at $1 dpi; its screenshot goes to $2.
run_window_check() {
    echo "-- the program at $1 dpi"
    set_dpi "$1" || return 0
    local request="$work/shot-request" check_pid check_status=0
    BREM_SHOT_FILE=$(winepath -w "$request") BREM_PLUG_LOG=$(winepath -w "$work/plug.log") \
        timeout -k 10 600 wine "$check" "$(winepath -w "$tool")" window </dev/null >"$work/check.log" 2>&1 &
    check_pid=$!
    while kill -0 "$check_pid" 2>/dev/null; do
        if [ -e "$request" ]; then
            import -window root -crop 1920x1080+0+0 +repage "$2"
            rm -f "$request"
        fi
        sleep 0.1
    done
    wait "$check_pid" || check_status=$?
    tr -d '\r' <"$work/check.log"
    [ $check_status -eq 0 ] || status=1
}

rm -f "$WINEPREFIX/dosdevices/com7"
link="$WINEPREFIX/dosdevices/com5"
# The plug traces what the program does to the port, which the check reads to see that the
# program stopped its test before it ended.
if ! start_plug "$plug" --trace; then
    echo "$0: the loop-back plug did not start:" >&2
    cat "$work/plug.log" >&2
    exit 1
fi

run_layout_checks "Wine's fonts"
run_window_check 144 "$shots/window-wine-144dpi.png"
run_window_check 96 "$shots/window-wine.png"
# Wine falls back on a font of the X server's for what it cannot find.
mkdir -p "$work/fonts"
mv "$WINEPREFIX/drive_c/windows/Fonts/"* "$work/fonts/"
run_layout_checks "the fallback font"
exit $status
