// The frame that the system draws around the window, and placing the window with it: an X11
// window manager frames a window only after it is shown, and Windows knows its frame exactly.
#pragma once

#include <QMargins>
#include <QRect>

class QWidget;

// The frame around the shown top-level `window`, as the system measures it now.
QMargins SystemFrame(const QWidget& window);

// Places the shown top-level `window` so that with its frame, `frame`, it fills `outer`.
void SetOuterGeometry(QWidget& window, const QRect& outer, const QMargins& frame);
