# shellcheck shell=bash
# Sourced by the Wine harnesses that show windows, before anything else: runs the harness again
# on an X display of its own (xvfb-wm.sh, no window manager), and there names that display
# WINE_DISPLAY for wine-prefix.sh. The screen is 1920 x 1080, a laptop's, on which a window
# scaled for 192 pixels per inch still fits.
here=$(dirname "$(realpath "$0")")
if [ -z "${WINE_DISPLAY:-}" ]; then
    BREM_XVFB_SCREEN=1920x1080x24 WINE_DISPLAY=on-its-own exec "$here/xvfb-wm.sh" none "$0" "$@"
fi
if [ "$WINE_DISPLAY" = on-its-own ]; then
    WINE_DISPLAY=$DISPLAY
fi
