// The window's frame as Windows draws it, and the window placed with it in physical pixels.
#include "WindowFrame.h"

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <windows.h>

#include <utility>

namespace {

HWND Handle(const QWidget& window) {
    return reinterpret_cast<HWND>(window.winId());
}

// Only the windows platform has native windows; another (offscreen) measures its own frames.
bool NativeWindows() {
    return QGuiApplication::platformName() == QLatin1String("windows");
}

QRect FromRect(const RECT& rect) {
    return {QPoint(rect.left, rect.top), QPoint(rect.right - 1, rect.bottom - 1)};
}

// Hears of each new scale of the window among the messages Windows sends it, and calls
// `rescaled` once Qt has handled the message (and the window has its new place).
class TDpiWatch : public QObject, public QAbstractNativeEventFilter {
public:
    TDpiWatch(QWidget& window, std::function<void(const QRect&)> rescaled)
        : QObject(&window), handle_(Handle(window)), rescaled_(std::move(rescaled)) {
        QCoreApplication::instance()->installNativeEventFilter(this);
    }
    ~TDpiWatch() override { QCoreApplication::instance()->removeNativeEventFilter(this); }
    TDpiWatch(const TDpiWatch&) = delete;
    TDpiWatch& operator=(const TDpiWatch&) = delete;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
        const auto* msg = static_cast<const MSG*>(message);
        if (eventType != "windows_generic_MSG" || msg->hwnd != handle_ ||
            msg->message != WM_DPICHANGED)
            return false;
        RECT before{};
        GetWindowRect(handle_, &before);
        QTimer::singleShot(0, this, [this, outer = FromRect(before)] { rescaled_(outer); });
        return false;
    }

private:
    HWND handle_;
    std::function<void(const QRect&)> rescaled_;
};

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

TScreenArea ScreenAreaOf(const QWidget& window) {
    if (!NativeWindows())
        return {window.screen()->geometry()};
    // Qt is aware of each monitor's scale, so Windows measures the monitor and the window's
    // pixels per inch in physical pixels, as SetWindowPos takes them; Qt's coordinates are
    // device-independent.
    const HWND handle = Handle(window);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    if (!GetMonitorInfoW(MonitorFromWindow(handle, MONITOR_DEFAULTTONEAREST), &monitor))
        return {window.screen()->geometry()};
    return {FromRect(monitor.rcMonitor), static_cast<int>(GetDpiForWindow(handle))};
}

QRect OuterGeometry(const QWidget& window) {
    if (!NativeWindows())
        return window.geometry().marginsAdded(SystemFrame(window));
    RECT outer{};
    GetWindowRect(Handle(window), &outer);
    return FromRect(outer);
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

void WatchForRescale(QWidget& window, std::function<void(const QRect&)> rescaled) {
    if (NativeWindows())
        new TDpiWatch(window, std::move(rescaled));
}
