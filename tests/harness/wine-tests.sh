#!/usr/bin/env bash
# Runs a Windows test program (GoogleTest or QtTest) under Wine against the
# native loop-back plug. COM<n> of a private Wine prefix is a link to the plug's
# pseudo-terminal; the tests learn the port from BREM_WINE_COM and the plug's
# options from BREM_PLUG_ARGS, and skip when they want a plug with other options
# (testkit/LoopPlug_wine.cpp), giving as their reason the words in BREM_WINE_WANTS
# and then the options they want, in quotes.
#
# A first run with a plug that no test wants runs the tests that need none and
# names, in its skip messages, the options each of the others wants. Each of
# those then runs on its own against a plug started for it, as on Linux, where
# every test starts its own: no test sees another's echo, and the plug's fault
# counters and timers start with the test. Any other skip must give a reason
# that wine-skips.txt beside this script lists, or the run fails: a skip whose
# words drifted would otherwise leave a test unrun without a word.
#
# Usage: wine-tests.sh gtest|qtest <tests.exe> <loopplug>
set -euo pipefail

if [ $# -ne 3 ] || { [ "$1" != gtest ] && [ "$1" != qtest ]; }; then
    echo "usage: $0 gtest|qtest <tests.exe> <loopplug>" >&2
    exit 2
fi
kind=$1
shift
if [ ! -f "$1" ]; then
    echo "$0: no test program at $1" >&2
    exit 2
fi
if [ ! -x "$2" ]; then
    echo "$0: no loop-back plug at $2 (it comes from the native build: cmake --build --preset default)" >&2
    exit 2
fi
exe=$(realpath "$1")
plug=$(realpath "$2")
known_skips="$(dirname "$(realpath "$0")")/wine-skips.txt"

# shellcheck source=tests/harness/wine-prefix.sh
. "$(dirname "$0")/wine-prefix.sh"
# Wine passes on no variable that begins with QT_, but turns WINEQT_ into QT_: the window's
# tests run on the offscreen platform.
export WINEQT_QPA_PLATFORM=offscreen

# A two-digit port that Wine has not given to a real serial port.
com=12
while [ -e "$WINEPREFIX/dosdevices/com$com" ] || [ -L "$WINEPREFIX/dosdevices/com$com" ]; do
    com=$((com + 1))
done
link="$WINEPREFIX/dosdevices/com$com"

# The words that begin the skip reason of a test that wants a plug with other
# options; the options follow in quotes.
wants="wants the harness's plug with"

# Runs the tests under Wine with plug options $1 and, if given, only test $2 (as
# the skip messages name it), writing the output to $log; the exit status is the
# tests'.
log=
run_tests() {
    local args=$1 only=${2:-} status=0
    local -a select=()
    if [ "$kind" = gtest ]; then
        select=(--gtest_color=no)
        [ -n "$only" ] && select+=(--gtest_filter="$only")
    else
        # QtTest writes to the debugger's channel when no console is attached; a file is
        # always read. A function's data row is named function:row.
        select=(-o "$(winepath -w "$log.txt"),txt")
        if [ -n "$only" ]; then
            local function=${only%%(*} row=${only#*(}
            row=${row%)}
            select+=("$function${row:+:$row}")
        fi
    fi
    BREM_WINE_COM=$com BREM_WINE_LINK=$(winepath -w "$link") BREM_PLUG_ARGS=$args \
        BREM_WINE_WANTS=$wants timeout -k 10 600 wine "$exe" "${select[@]}" \
        </dev/null >"$log" 2>&1 || status=$?
    if [ "$kind" = qtest ]; then
        cat "$log.txt" >>"$log" 2>/dev/null || true
        rm -f "$log.txt"
    fi
    return $status
}

# Prints "name<TAB>reason" for each test in $log that skipped itself; a
# reason of more than one line is given by its first.
skips() {
    if [ "$kind" = gtest ]; then
        awk '{ sub(/\r$/, "") }
             /^\[ RUN +\] / { name = $0; sub(/^\[ RUN +\] /, "", name) }
             reason_next { print name "\t" $0; reason_next = 0 }
             /: Skipped$/ { reason_next = 1 }' "$log"
    else
        # SKIP   : TestClass::function(row) reason
        sed -n 's/\r$//; s/^SKIP   : [^:]*::\([^ ]*([^)]*)\) /\1\t/p' "$log"
    fi
}

# Whether $log shows that test $1 ran.
ran() {
    if [ "$kind" = gtest ]; then
        grep -qF "[ RUN      ] $1" "$log"
    else
        grep -qF "::$1" "$log"
    fi
}

# How many tests in $log passed.
passed() {
    if [ "$kind" = gtest ]; then
        grep -c '^\[       OK \]' "$log" || true
    else
        grep -c '^PASS   : ' "$log" || true
    fi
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

# The options in a skip reason that wants a plug, or nothing (status 1) if the
# reason wants none.
wanted_options() {
    local quoted=${1#"$wants "}
    case $1 in
        "$wants '"*"'") quoted=${quoted#\'} && printf '%s\n' "${quoted%\'}" ;;
        *) return 1 ;;
    esac
}

# Notes test $1's skip for reason $2, which the harness must know.
skipped=()
note_skip() {
    if grep -qxF -- "$2" <(grep -v '^#' "$known_skips"); then
        skipped+=("$1: $2")
    else
        echo "FAILED under Wine: $1 skipped for a reason that $(basename "$known_skips") does not list: $2" >&2
        failed=1
    fi
}

log="$work/discover.log"
if ! run_tests "--no-test-wants-this"; then
    report_failure "the tests that need no plug"
fi
without_plug=$(passed)
plug_tests="$work/plug-tests"
: >"$plug_tests"
while IFS=$'\t' read -r name reason; do
    if options=$(wanted_options "$reason"); then
        printf '%s\t%s\n' "$name" "$options" >>"$plug_tests"
    else
        note_skip "$name" "$reason"
    fi
done < <(skips)

with_plug=0
while IFS=$'\t' read -r test options; do
    # shellcheck disable=SC2086 # the options are separate words
    start_plug "$plug" $options || true
    log="$work/test.log"
    if [ ! -L "$link" ]; then
        echo "the loop-back plug did not start" >"$log"
        report_failure "$test (plug ${options:-without options})"
    elif ! run_tests "$options" "$test"; then
        report_failure "$test (plug ${options:-without options})"
    elif ! ran "$test"; then
        report_failure "$test did not run (plug ${options:-without options})"
    else
        # A test run against the plug it asked for may want a second one after it, which the
        # harness cannot give: each test has one plug.
        while IFS=$'\t' read -r name reason; do
            if second=$(wanted_options "$reason") && [ "$second" != "$options" ]; then
                skipped+=("$name: wants a second plug, '$second', after its first, '$options'")
            else
                note_skip "$name" "$reason"
            fi
        done < <(skips)
    fi
    stop_plug
    with_plug=$((with_plug + 1))
done <"$plug_tests"

echo "$(basename "$exe") under Wine on COM$com: $without_plug passed without a plug, $with_plug run with one"
for line in "${skipped[@]}"; do
    echo "  skipped: $line"
done
exit $failed
