// The frame that the system draws around the window, and placing the window with it: an X11
// window manager frames a window only after it is shown, and Windows knows its frame exactly.
#pragma once

#include <QMargins>
#include <QRect>

#include <functional>

class QWidget;

// The frame around the shown top-level `window`, as the system measures it now.
QMargins SystemFrame(const QWidget& window);

// The screen that holds the shown top-level `window`, in the units SetOuterGeometry takes, and
// how many of them make an inch there. Windows places windows in physical pixels, at the
// screen's own pixels per inch; elsewhere Qt scales the whole window, and places it in
// device-independent pixels, 96 to the inch.
struct TScreenArea {
    QRect rect;
    int dpi = 96;
};
TScreenArea ScreenAreaOf(const QWidget& window);

// Places the shown top-level `window` so that with its frame, `frame`, it fills `outer`, in the
// units of ScreenAreaOf.
void SetOuterGeometry(QWidget& window, const QRect& outer, const QMargins& frame);

// The outer rectangle of the shown top-level `window`, frame included, in the units of
// ScreenAreaOf.
QRect OuterGeometry(const QWidget& window);

// Calls `framed` with each frame the system reports for the shown top-level `window` after its
// first show, as long as `framed` returns true and the window lives: an X11 window manager names
// the frame it has put around the window in the window's _NET_FRAME_EXTENTS, however late. Where
// the system knows the frame when the window is shown (Windows, offscreen), never.
void WatchForFrame(QWidget& window, std::function<bool(const QMargins&)> framed);

// Calls `rescaled` with the window's outer rectangle as it was before, each time the shown
// top-level `window` has moved to a screen of another scale (or its screen's scale has changed)
// and the system has placed it there. Only Windows: elsewhere Qt scales the whole window.
void WatchForRescale(QWidget& window, std::function<void(const QRect& outerBefore)> rescaled);
