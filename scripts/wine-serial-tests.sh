#!/usr/bin/env bash
# Runs the Windows build of the serial tests under Wine against the native
# loop-back plug. COM<n> of a private Wine prefix is a link to the plug's
# pseudo-terminal; the tests learn the port from BREM_WINE_COM and the plug's
# options from BREM_PLUG_ARGS, and skip when they want a plug with other options.
#
# A first run with a plug that no test wants runs the tests that need none and
# names, in its skip messages, the options each of the others wants. Each of
# those then runs on its own against a plug started for it, as on Linux, where
# every test starts its own: no test sees another's echo, and the plug's fault
# counters and timers start with the test.
#
# Usage: wine-serial-tests.sh <serial_tests.exe> <loopplug>
set -euo pipefail

if [ $# -ne 2 ]; then
    echo "usage: $0 <serial_tests.exe> <loopplug>" >&2
    exit 2
fi
if [ ! -f "$1" ]; then
    echo "$0: no test program at $1" >&2
    exit 2
fi
if [ ! -x "$2" ]; then
    echo "$0: no loop-back plug at $2 (it comes from the native build: cmake --build --preset default)" >&2
    exit 2
fi
for tool in wine wineboot wineserver; do
    if ! command -v "$tool" >/dev/null; then
        echo "$0: $tool is missing (Debian: wine and wine64)" >&2
        exit 2
    fi
done
exe=$(realpath "$1")
plug=$(realpath "$2")

work=$(mktemp -d "${TMPDIR:-/tmp}/brem-wine.XXXXXX")
export WINEPREFIX="$work/prefix"
export WINEARCH=win64
export WINEDEBUG=-all
# No Mono or Gecko installer and no menu entries: nothing to download, no
# dialog, and nothing written outside the prefix.
export WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe="
unset DISPLAY WAYLAND_DISPLAY

plug_pid=
stop_plug() {
    if [ -n "$plug_pid" ]; then
        kill "$plug_pid" 2>/dev/null || true
        wait "$plug_pid" 2>/dev/null || true
        plug_pid=
    fi
}
# shellcheck disable=SC2317 # run by the EXIT trap
cleanup() {
    stop_plug
    if [ -d "$WINEPREFIX" ]; then
        wineserver -k >/dev/null 2>&1 || true
        timeout 60 wineserver -w >/dev/null 2>&1 || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# A fresh prefix takes a while, the first one on a machine longer still.
if ! timeout 900 wineboot -i >"$work/wineboot.log" 2>&1 || ! timeout 900 wineserver -w; then
    echo "$0: could not create a Wine prefix:" >&2
    cat "$work/wineboot.log" >&2
    exit 1
fi

# One server for all the runs: with a new one each time (Debian's wrapper makes
# the server quit with its last client) Wine would start its services again
# per run, which takes a second, and re-create the COM links of the serial
# ports it detects.
wineserver -p >>"$work/wineserver.log" 2>&1

# A two-digit port that Wine has not given to a real serial port.
com=12
while [ -e "$WINEPREFIX/dosdevices/com$com" ] || [ -L "$WINEPREFIX/dosdevices/com$com" ]; do
    com=$((com + 1))
done
link="$WINEPREFIX/dosdevices/com$com"

# Runs the tests under Wine with plug options $1 and further arguments $2...,
# writing the output to $log; the exit status is the tests'.
log=
run_tests() {
    local args=$1
    shift
    BREM_WINE_COM=$com BREM_PLUG_ARGS=$args timeout -k 10 600 wine "$exe" --gtest_color=no "$@" \
        </dev/null >"$log" 2>&1
}

# Prints "name<TAB>reason" for each test in $log that skipped itself; a
# reason of more than one line is given by its first.
skips() {
    awk '{ sub(/\r$/, "") }
         /^\[ RUN +\] / { name = $0; sub(/^\[ RUN +\] /, "", name) }
         reason_next { print name "\t" $0; reason_next = 0 }
         /: Skipped$/ { reason_next = 1 }' "$log"
}

failed=0
report_failure() {
    echo "FAILED under Wine: $1" >&2
    cat "$log" >&2
    if [ -s "$work/plug.log" ]; then
        echo "-- loop-back plug:" >&2
        cat "$work/plug.log" >&2
    fi
    failed=1
}

skipped=()
note_skips() {
    local name reason
    while IFS=$'\t' read -r name reason; do
        skipped+=("$name: $reason")
    done < <(skips)
}

# The wording of the tests' skip message when the plug's options differ.
wanted="runs when the Wine harness provides a plug with '"

log="$work/discover.log"
if ! run_tests "--no-test-wants-this"; then
    report_failure "the tests that need no plug"
fi
without_plug=$(grep -c '^\[       OK \]' "$log" || true)
plug_tests="$work/plug-tests"
: >"$plug_tests"
while IFS=$'\t' read -r name reason; do
    case $reason in
        "$wanted"*)
            options=${reason#"$wanted"}
            printf '%s\t%s\n' "$name" "${options%\'}" >>"$plug_tests"
            ;;
        *) skipped+=("$name: $reason") ;;
    esac
done < <(skips)

with_plug=0
while IFS=$'\t' read -r test options; do
    rm -f "$link"
    # shellcheck disable=SC2086 # the options are separate words
    "$plug" $options --link "$link" </dev/null >/dev/null 2>"$work/plug.log" &
    plug_pid=$!
    tries=0
    while [ ! -L "$link" ] && kill -0 "$plug_pid" 2>/dev/null && [ $tries -lt 200 ]; do
        sleep 0.05
        tries=$((tries + 1))
    done
    log="$work/test.log"
    if [ ! -L "$link" ]; then
        echo "the loop-back plug did not start" >"$log"
        report_failure "$test (plug ${options:-without options})"
    elif ! run_tests "$options" --gtest_filter="$test"; then
        report_failure "$test (plug ${options:-without options})"
    elif ! grep -qF "[ RUN      ] $test" "$log"; then
        report_failure "$test did not run (plug ${options:-without options})"
    else
        note_skips
    fi
    stop_plug
    with_plug=$((with_plug + 1))
done <"$plug_tests"

echo "serial tests under Wine on COM$com: $without_plug passed without a plug, $with_plug run with one"
for line in "${skipped[@]}"; do
    echo "  skipped: $line"
done
exit $failed
