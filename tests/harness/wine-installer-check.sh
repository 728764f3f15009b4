#!/usr/bin/env bash
# The Windows installer's round trip under Wine, on an X display of its own:
# builds the installer from the Windows build tree, installs it silently,
# starts the installed tool and sees its window, uninstalls it silently and
# finds nothing of it left.
#
# Usage: wine-installer-check.sh <windows build tree> <window_check.exe>
set -euo pipefail

[ $# -eq 2 ] || { echo "usage: $0 <windows build tree> <window_check.exe>" >&2; exit 2; }
# shellcheck source=tests/harness/wine-display.sh
. "$(dirname "$(realpath "$0")")/wine-display.sh"
build=$(realpath "$1")
check=$(realpath "$2")
command -v makensis >/dev/null || { echo "$0: makensis is missing (Debian: nsis)" >&2; exit 2; }

# shellcheck source=tests/harness/wine-prefix.sh
. "$here/wine-prefix.sh"

fail() {
    echo "FAILED: $*" >&2
    exit 1
}

(cd "$build" && cpack -G NSIS -B "$work/package" >"$work/cpack.log" 2>&1) ||
    { cat "$work/cpack.log" >&2; fail "the installer was not built"; }
installer=$(find "$work/package" -maxdepth 1 -name 'BremTest-*.exe' | head -n 1)
[ -n "$installer" ] || fail "cpack made no installer"

target="$WINEPREFIX/drive_c/Program Files/BremTest"
timeout 300 wine "$installer" /S </dev/null >"$work/install.log" 2>&1 || fail "the installer failed"
[ -f "$target/BremBurnin.exe" ] || fail "nothing was installed in C:\\Program Files\\BremTest"
for file in Qt6Core.dll Qt6Gui.dll Qt6Widgets.dll platforms/qwindows.dll libstdc++-6.dll \
    LICENSE.txt licenses/QtNotice.txt licenses/LGPL-3.txt Uninstall.exe; do
    [ -f "$target/$file" ] || fail "the installer left out $file"
done
menu=$(find "$WINEPREFIX/drive_c" -path '*Start Menu/Programs/BremTest/BremTest.lnk' | head -n 1)
[ -n "$menu" ] || fail "no Start-menu entry BremTest"
echo "ok: installed, with its Start-menu entry"

timeout -k 10 120 wine "$check" 'C:\Program Files\BremTest\BremBurnin.exe' installed </dev/null |
    tr -d '\r' || fail "the installed tool did not run as it should"

timeout 300 wine "$target/Uninstall.exe" /S </dev/null >"$work/uninstall.log" 2>&1 ||
    fail "the uninstaller failed"
# The uninstaller runs a copy of itself from the temporary folder and returns at once.
for _ in $(seq 600); do
    [ -e "$target" ] || [ -e "$menu" ] || break
    sleep 0.1
done
[ ! -e "$target" ] || fail "the uninstaller left $(find "$target" | head -n 5 | tr '\n' ' ')"
[ ! -e "$menu" ] || fail "the uninstaller left the Start-menu entry"
if wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\BremTest' \
    >/dev/null 2>&1; then
    fail "the uninstaller left its registry key"
fi
echo "ok: uninstalled, nothing left"
