// The window's frame as Windows draws it, and the window placed with it.
#include "WindowFrame.h"

#include <QGuiApplication>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <windows.h>

namespace {

HWND Handle(const QWidget& window) {
    return reinterpret_cast<HWND>(window.winId());
}

// Only the windows platform has native windows; another (offscreen) measures its own frames.
bool NativeWindows() {
    return QGuiApplication::platformName() == QLatin1String("windows");
}

} // namespace

QMargins SystemFrame(const QWidget& window) {
    if (!NativeWindows())
        return window.windowHandle()->frameMargins();
    // Qt's own measure of the frame can differ from the one the system draws (under Wine by
    // the width of the border): the window's and the client's rectangles are the truth.
    const HWND handle = Handle(window);
    RECT outer{};
    RECT client{};
    POINT origin{0, 0};
    if (!GetWindowRect(handle, &outer) || !GetClientRect(handle, &client) ||
        !ClientToScreen(handle, &origin))
        return {};
    return {origin.x - outer.left, origin.y - outer.top, outer.right - origin.x - client.right,
            outer.bottom - origin.y - client.bottom};
}

void SetOuterGeometry(QWidget& window, const QRect& outer, const QMargins& frame) {
    if (!NativeWindows()) {
        window.setGeometry(outer.marginsRemoved(frame));
        return;
    }
    // The system places the frame itself, and Qt follows the move and the new size. During the
    // first show Qt then gives the native window the geometry it holds, so it is placed again
    // once the show is over.
    const auto place = [handle = Handle(window), outer] {
        SetWindowPos(handle, nullptr, outer.x(), outer.y(), outer.width(), outer.height(),
                     SWP_NOZORDER | SWP_NOACTIVATE);
    };
    place();
    QTimer::singleShot(0, &window, place);
}

void WatchForFrame(QWidget&, std::function<bool(const QMargins&)>) {
    // Windows draws the frame as the window is shown, and SystemFrame measures it then.
}
