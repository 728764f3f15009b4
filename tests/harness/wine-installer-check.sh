#!/usr/bin/env bash
# The Windows packages, and the installer's round trip under Wine, on an X display of its own:
# builds the ZIP and the installer from the Windows build tree, finds what ships stripped, with
# its README, and the program and the installer with their version information and the icon in
# its four sizes; installs silently, starts the installed tool through its Start-menu entry and
# sees its window, uninstalls silently and finds nothing of it left.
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

(cd "$build" && cpack -G 'ZIP;NSIS' -B "$work/package" >"$work/cpack.log" 2>&1) ||
    { cat "$work/cpack.log" >&2; fail "the packages were not built"; }
installer=$(find "$work/package" -maxdepth 1 -name 'BremTest-*.exe' | head -n 1)
zip=$(find "$work/package" -maxdepth 1 -name 'BremTest-*.zip' | head -n 1)
{ [ -n "$installer" ] && [ -n "$zip" ]; } || fail "cpack made no installer or no ZIP"

mkdir "$work/unpacked"
(cd "$work/unpacked" && unzip -q "$zip")
unpacked=$(find "$work/unpacked" -mindepth 1 -maxdepth 1 -type d | head -n 1)
[ -f "$unpacked/README.txt" ] || fail "the ZIP has no README.txt"
while IFS= read -r -d '' binary; do
    if x86_64-w64-mingw32-objdump -h "$binary" | grep -q '\.debug_'; then
        fail "${binary#"$unpacked/"} ships with its debug data"
    fi
done < <(find "$unpacked" \( -name '*.exe' -o -name '*.dll' \) -print0)
echo "ok: the ZIP holds README.txt, and nothing in it carries debug data" \
    "($(du -sb "$unpacked" | cut -f1) bytes unpacked, $(stat -c %s "$zip") zipped)"
sizes=$(identify -format '%w ' "$build/app/BremBurnin.ico")
[ "$sizes" = "16 32 48 256 " ] || fail "the icon has the sizes $sizes, not 16 32 48 256"
echo "ok: the icon holds 16, 32, 48 and 256"
for file in "$unpacked/BremBurnin.exe" "$installer"; do
    timeout -k 10 60 wine "$check" "$(winepath -w "$file")" version </dev/null | tr -d '\r' ||
        fail "$(basename "$file") lacks its version information"
done

target="$WINEPREFIX/drive_c/Program Files/BremTest"
timeout 300 wine "$installer" /S </dev/null >"$work/install.log" 2>&1 || fail "the installer failed"
[ -f "$target/BremBurnin.exe" ] || fail "nothing was installed in C:\\Program Files\\BremTest"
for file in Qt6Core.dll Qt6Gui.dll Qt6Widgets.dll platforms/qwindows.dll libstdc++-6.dll \
    README.txt LICENSE.txt licenses/QtNotice.txt licenses/LGPL-3.txt Uninstall.exe; do
    [ -f "$target/$file" ] || fail "the installer left out $file"
done
menu=$(find "$WINEPREFIX/drive_c" -path '*Start Menu/Programs/BremTest/BremTest.lnk' | head -n 1)
[ -n "$menu" ] || fail "no Start-menu entry BremTest"
echo "ok: installed, with its Start-menu entry"

# As a user starts it: through its entry in the Start menu.
timeout -k 10 120 wine "$check" "$(winepath -w "$menu")" installed </dev/null |
    tr -d '\r' || fail "the installed tool did not run from its Start-menu entry as it should"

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
if wine reg query 'HKLM\Software\BremTest developers' >/dev/null 2>&1; then
    fail "the uninstaller left the key HKLM\\Software\\BremTest developers"
fi
echo "ok: uninstalled, nothing left"
