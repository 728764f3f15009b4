// The window's frame as Qt measures it on X11 (and offscreen), and the client placed inside it.
#include "WindowFrame.h"

#include <QWidget>
#include <QWindow>

QMargins SystemFrame(const QWidget& window) {
    // The window's own measure, not the widget's: the widget keeps a frame it has measured
    // until the window moves or is resized.
    return window.windowHandle()->frameMargins();
}

void SetOuterGeometry(QWidget& window, const QRect& outer, const QMargins& frame) {
    // The client's place is set, not the frame's, since the widget converts between the two
    // with the frame it last saw, which may be stale.
    window.setGeometry(outer.marginsRemoved(frame));
}
