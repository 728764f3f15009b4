#!/usr/bin/env bash
# Builds the Debian package from the default build and checks it as a user
# meets it: its files and fields, lintian, the desktop entry and the AppStream
# data; then, unpacked into a temporary folder, the tool starts and shows its
# window, and the plug echoes a block.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/default

fail() {
    echo "package-check: $*" >&2
    exit 1
}

# Waits up to $1 seconds for the command that follows to succeed.
within() {
    local tenths=$(($1 * 10))
    shift
    for _ in $(seq "$tenths"); do
        "$@" && return 0
        sleep 0.1
    done
    return 1
}

cmake --build --preset default --target package
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
deb="$build/bremtest_${version}_$(dpkg --print-architecture).deb"
[ -f "$deb" ] || fail "no package $deb"
echo "Checking $deb"

work=$(mktemp -d)
pids=()
# Newest first, so that the X display outlives the window on it.
cleanup() {
    local i
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        kill "${pids[i]}" 2>/dev/null || true
        wait "${pids[i]}" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT

# The control fields; a library in Depends shows that they were computed.
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = bremtest ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)', not $version"
for name in Maintainer Description Section Priority; do
    [ -n "$(field "$name")" ] || fail "no $name field"
done
for library in libc6 libqt6widgets6 qt6-qpa-plugins; do
    field Depends | grep -qE "(^|, )$library( |,|$)" || fail "Depends lacks $library: $(field Depends)"
done

# The files, named after the desktop entry the package holds.
listing=$(dpkg-deb -c "$deb" | awk '{ print $6 }')
entries=$(grep -E '^\./usr/share/applications/[^/]+\.desktop$' <<<"$listing") ||
    fail "no desktop entry"
[ "$(wc -l <<<"$entries")" -eq 1 ] || fail "more than one desktop entry: $entries"
id=$(basename "$entries" .desktop)
for file in usr/bin/BremBurnin usr/bin/bremtest-loopplug \
    "usr/share/applications/$id.desktop" \
    "usr/share/icons/hicolor/scalable/apps/$id.svg" \
    "usr/share/metainfo/$id.metainfo.xml" \
    usr/share/man/man1/BremBurnin.1.gz usr/share/man/man1/bremtest-loopplug.1.gz \
    usr/share/doc/bremtest/copyright usr/share/doc/bremtest/changelog.gz; do
    grep -qxF "./$file" <<<"$listing" || fail "the package lacks /$file"
done

# Errors fail the check; lintian's warnings and notes are shown.
lintian --fail-on error --display-info "$deb" || fail "lintian reports errors"

root="$work/root"
dpkg-deb -x "$deb" "$root"
desktop="$root/usr/share/applications/$id.desktop"
desktop-file-validate "$desktop" || fail "the desktop entry is not valid"
appstreamcli validate --no-net "$root/usr/share/metainfo/$id.metainfo.xml" ||
    fail "the AppStream data is not valid"
key() { sed -n "s/^$1=//p" "$desktop"; }
[ "$(key Name)" = BremTest ] || fail "the desktop entry's Name is '$(key Name)'"
[ "$(key Icon)" = "$id" ] || fail "the desktop entry's Icon '$(key Icon)' is not the installed icon"
[ -x "$root/usr/bin/$(key Exec)" ] || fail "the desktop entry runs '$(key Exec)', which is not installed"
grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" \
    "$root/usr/share/metainfo/$id.metainfo.xml" || fail "the AppStream data does not name $id.desktop"

# Qt keeps its run-time files here instead of warning that there is no place.
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"

# On the offscreen platform the unpacked tool has to be running still when
# the time-out ends it.
status=0
QT_QPA_PLATFORM=offscreen timeout 3 "$root/usr/bin/BremBurnin" || status=$?
[ "$status" -eq 124 ] || fail "the tool ended by itself on the offscreen platform (status $status)"

# Offscreen windows cannot be seen from outside, so the window itself is
# looked for on a virtual X display: its title, and the class that the desktop
# entry's StartupWMClass matches it by.
Xvfb -displayfd 3 -nolisten tcp -screen 0 1024x768x24 3>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
within 30 test -s "$work/display" || fail "the virtual X display did not start: $(cat "$work/xvfb.log")"
DISPLAY=":$(cat "$work/display")"
export DISPLAY
QT_QPA_PLATFORM=xcb "$root/usr/bin/BremBurnin" &
pids+=($!)
shown() { xwininfo -name BremTest 2>/dev/null | grep -q 'Map State: IsViewable'; }
within 30 shown || fail "the tool showed no window named BremTest"
xprop -name BremTest WM_CLASS | grep -qF "\"$(key StartupWMClass)\"" ||
    fail "the window's class, $(xprop -name BremTest WM_CLASS), is not the desktop entry's $(key StartupWMClass)"
xprop -name BremTest _NET_WM_ICON | grep -q 'Icon (32 x 32)' || fail "the window has no 32 x 32 icon"
echo "The unpacked tool shows its window: $(xprop -name BremTest WM_CLASS)"

# The unpacked plug sends a whole block back unchanged.
"$root/usr/bin/bremtest-loopplug" >"$work/plug.out" 2>"$work/plug.err" &
plug=$!
pids+=("$plug")
within 10 test -s "$work/plug.out" || fail "the plug printed no device"
device=$(head -n 1 "$work/plug.out")
stty -F "$device" raw -echo
# The format is the escapes \000 .. \377, which printf turns into those bytes.
# shellcheck disable=SC2059
printf "$(printf '\\%03o' $(seq 0 255))" >"$work/block"
exec {line}<>"$device"
cat "$work/block" >&"$line"
timeout 10 head -c 256 <&"$line" >"$work/echo" || true
exec {line}>&-
cmp "$work/block" "$work/echo" || fail "the plug did not echo the block 00 .. FF"
kill "$plug"
wait "$plug" || fail "the plug failed: $(cat "$work/plug.err")"
grep -qF 'received 256 bytes, sent 256 bytes' "$work/plug.err" ||
    fail "the plug counted otherwise: $(cat "$work/plug.err")"
echo "The unpacked plug echoes a block: $(cat "$work/plug.err")"
echo "The package is good."
