# shellcheck shell=bash
# Sourced by the Wine harnesses: a private Wine prefix in a new folder $work, one wineserver for
# all that runs in it, a plug that the harness may start (start_plug, stop_plug), and all of it
# ended and removed on exit. The caller may first set WINE_DISPLAY to run on an X display.
for program in wine wineboot wineserver winepath; do
    if ! command -v "$program" >/dev/null; then
        echo "$0: $program is missing (Debian: wine and wine64)" >&2
        exit 2
    fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/brem-wine.XXXXXX")
export WINEPREFIX="$work/prefix"
export WINEARCH=win64
export WINEDEBUG=-all
# No Mono or Gecko installer and no menu entries: nothing to download, no
# dialog, and nothing written outside the prefix.
export WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe="
unset WAYLAND_DISPLAY
if [ -n "${WINE_DISPLAY:-}" ]; then
    export DISPLAY=$WINE_DISPLAY
else
    unset DISPLAY
fi

plug_pid=
stop_plug() {
    if [ -n "$plug_pid" ]; then
        kill "$plug_pid" 2>/dev/null || true
        wait "$plug_pid" 2>/dev/null || true
        plug_pid=
    fi
}
# Starts plug $1 with options $2... linked as $link, which the caller sets; false if its link
# did not come.
# shellcheck disable=SC2154
start_plug() {
    local plug=$1
    shift
    rm -f "$link"
    "$plug" "$@" --link "$link" </dev/null >/dev/null 2>"$work/plug.log" &
    plug_pid=$!
    local tries=0
    while [ ! -L "$link" ] && kill -0 "$plug_pid" 2>/dev/null && [ $tries -lt 200 ]; do
        sleep 0.05
        tries=$((tries + 1))
    done
    [ -L "$link" ]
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

# Makes a fresh prefix at $1, with Wine's own fonts, which Debian's Wine does not load in a fresh
# prefix: without them every text is serif, and the caption buttons read "0 1 r" for their symbols.
make_prefix() {
    # A fresh prefix takes a while, the first one on a machine longer still.
    if ! WINEPREFIX=$1 timeout 900 wineboot -i >"$work/wineboot.log" 2>&1 ||
        ! WINEPREFIX=$1 timeout 900 wineserver -w; then
        echo "$0: could not create a Wine prefix:" >&2
        cat "$work/wineboot.log" >&2
        exit 1
    fi
    cp /usr/share/wine/fonts/* "$1/drive_c/windows/Fonts/"
}

# A copy takes a second where wineboot takes ten: with BREM_WINE_TEMPLATE set (the Windows build
# sets it for its tests), the first harness makes the prefix there once for this Wine, and every
# harness runs in a copy of it.
if [ -n "${BREM_WINE_TEMPLATE:-}" ]; then
    template="$BREM_WINE_TEMPLATE/$(wine --version | tr -c 'A-Za-z0-9.\n-' _)"
    mkdir -p "$BREM_WINE_TEMPLATE"
    (
        flock 9
        if [ ! -d "$template" ]; then
            make_prefix "$work/template"
            WINEPREFIX="$work/template" wineserver -k >/dev/null 2>&1 || true
            WINEPREFIX="$work/template" timeout 60 wineserver -w >/dev/null 2>&1 || true
            # Whole or not at all: a harness killed midway leaves no half-made template.
            mv "$work/template" "$template"
        fi
    ) 9>"$BREM_WINE_TEMPLATE/lock" || exit 1
    cp -a "$template" "$WINEPREFIX"
else
    make_prefix "$WINEPREFIX"
fi

# One server for all the runs: with a new one each time (Debian's wrapper makes
# the server quit with its last client) Wine would start its services again
# per run, which takes a second, and re-create the COM links of the serial
# ports it detects.
wineserver -p >>"$work/wineserver.log" 2>&1
