#!/usr/bin/env bash
# Runs a command on an X display of its own: a fresh Xvfb, managed by openbox
# or by no window manager at all, and ends both afterwards.
# Usage: xvfb-wm.sh openbox|none COMMAND [ARGUMENTS...]
# BREM_XVFB_SCREEN gives the screen's size and depth (1280x1024x24 unless set).
set -euo pipefail
wm=${1:-}
shift || true
if [[ ($wm != openbox && $wm != none) || $# -eq 0 ]]; then
    echo "usage: $0 openbox|none COMMAND [ARGUMENTS...]" >&2
    exit 2
fi

work=$(mktemp -d)
pids=()
# shellcheck disable=SC2317 # run by the EXIT trap
cleanup() {
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT

# Wait for a condition for up to ten seconds, a tenth at a time.
await() {
    for _ in $(seq 100); do
        "$@" && return 0
        sleep 0.1
    done
    return 1
}

# The server picks a free display and writes its number, so that tests running
# side by side never race for one. Only this machine's local socket connects.
# -noreset: the server stays as it is when its last client leaves, as it does
# between two Wine runs, instead of starting over while the next one connects.
Xvfb -displayfd 3 -screen 0 "${BREM_XVFB_SCREEN:-1280x1024x24}" -nolisten tcp -noreset \
    3>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
if ! await grep -q '[0-9]' "$work/display"; then
    echo "Xvfb did not start:" >&2
    cat "$work/xvfb.log" >&2
    exit 1
fi
DISPLAY=":$(head -n 1 "$work/display")"
export DISPLAY

if [[ $wm == openbox ]]; then
    # Openbox names itself on the root window before it has said what it
    # supports, and clients read that when they connect: wait until it has
    # started up whole and runs its start-up command.
    openbox --sm-disable --startup "touch $work/openbox-ready" >"$work/openbox.log" 2>&1 &
    pids+=($!)
    if ! await test -e "$work/openbox-ready"; then
        echo "openbox did not take the screen:" >&2
        cat "$work/openbox.log" >&2
        exit 1
    fi
fi

# No session bus for this display either: without one, libdbus would try to
# start one through the X server, and that leaks under LeakSanitizer.
export DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-session-bus"
status=0
QT_QPA_PLATFORM=xcb "$@" || status=$?
# A server that went away midway explains whatever failed after it.
if ! kill -0 "${pids[0]}" 2>/dev/null; then
    echo "$0: Xvfb ended during the run:" >&2
    cat "$work/xvfb.log" >&2
    [ $status -ne 0 ] || status=1
fi
exit $status
