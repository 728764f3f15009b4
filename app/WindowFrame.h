// The frame that the system draws around the window, and placing the window with it: an X11
// window manager frames a window only after it is shown, and Windows knows its frame exactly.
#pragma once

#include <QMargins>
#include <QRect>

#include <functional>

class QWidget;

// The frame around the shown top-level `window`, as the system measures it now.
QMargins SystemFrame(const QWidget& window);

// Places the shown top-level `window` so that with its frame, `frame`, it fills `outer`.
void SetOuterGeometry(QWidget& window, const QRect& outer, const QMargins& frame);

// Calls `framed` with each frame the system reports for the shown top-level `window` after its
// first show, as long as `framed` returns true and the window lives: an X11 window manager names
// the frame it has put around the window in the window's _NET_FRAME_EXTENTS, however late. Where
// the system knows the frame when the window is shown (Windows, offscreen), never.
void WatchForFrame(QWidget& window, std::function<bool(const QMargins&)> framed);
