// The window's frame on X11 (and offscreen), the client placed inside it, and the window
// manager's news of the frame.
#include "WindowFrame.h"

#include <QAbstractEventDispatcher>
#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

namespace {

constexpr char kFrameExtents[] = "_NET_FRAME_EXTENTS";

xcb_atom_t Atom(xcb_connection_t* connection, const char* name) {
    const std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(
            connection,
            xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
            nullptr),
        &std::free);
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

// The frame that _NET_FRAME_EXTENTS names (left, right, top, bottom), if the window has it.
bool ReadFrameExtents(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t atom,
                      QMargins& frame) {
    const std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
        xcb_get_property_reply(
            connection, xcb_get_property(connection, 0, window, atom, XCB_ATOM_CARDINAL, 0, 4),
            nullptr),
        &std::free);
    if (!reply || reply->format != 32 || reply->value_len != 4)
        return false;
    const auto* e = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
    frame = QMargins(int(e[0]), int(e[2]), int(e[1]), int(e[3]));
    return true;
}

// Hears of every change to the window's frame extents among the X events Qt receives, and
// hands the frame to `framed` once Qt has handled the event.
class TFrameWatch : public QObject, public QAbstractNativeEventFilter {
public:
    TFrameWatch(QWidget& window, xcb_connection_t* connection,
                std::function<bool(const QMargins&)> framed)
        : QObject(&window), connection_(connection),
          client_(static_cast<xcb_window_t>(window.winId())),
          atom_(Atom(connection, kFrameExtents)), framed_(std::move(framed)) {
        setObjectName(QStringLiteral("FrameWatch"));
        QAbstractEventDispatcher::instance()->installNativeEventFilter(this);
    }
    ~TFrameWatch() override {
        if (auto* dispatcher = QAbstractEventDispatcher::instance())
            dispatcher->removeNativeEventFilter(this);
    }
    TFrameWatch(const TFrameWatch&) = delete;
    TFrameWatch& operator=(const TFrameWatch&) = delete;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
        if (eventType != "xcb_generic_event_t")
            return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        // The top bit marks an event another client sent.
        if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY)
            return false;
        const auto* notify = static_cast<const xcb_property_notify_event_t*>(message);
        if (notify->window == client_ && notify->atom == atom_ &&
            notify->state == XCB_PROPERTY_NEW_VALUE)
            QMetaObject::invokeMethod(this, &TFrameWatch::Report, Qt::QueuedConnection);
        return false;
    }

private:
    void Report() {
        QMargins frame;
        if (ReadFrameExtents(connection_, client_, atom_, frame) && !framed_(frame))
            deleteLater();
    }

    xcb_connection_t* connection_;
    xcb_window_t client_;
    xcb_atom_t atom_;
    std::function<bool(const QMargins&)> framed_;
};

} // namespace

QMargins SystemFrame(const QWidget& window) {
    // The window's own measure, not the widget's: the widget keeps a frame it has measured
    // until the window moves or is resized.
    return window.windowHandle()->frameMargins();
}

TScreenArea ScreenAreaOf(const QWidget& window) {
    return {window.screen()->geometry()};
}

QRect OuterGeometry(const QWidget& window) {
    return window.geometry().marginsAdded(SystemFrame(window));
}

void SetOuterGeometry(QWidget& window, const QRect& outer, const QMargins& frame) {
    // The client's place is set, not the frame's, since the widget converts between the two
    // with the frame it last saw, which may be stale.
    window.setGeometry(outer.marginsRemoved(frame));
}

void WatchForFrame(QWidget& window, std::function<bool(const QMargins&)> framed) {
    // Only X11 frames a window after it is shown. The offscreen platform has no window manager,
    // though it may speak to an X server of its own for OpenGL.
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (x11 == nullptr || x11->connection() == nullptr)
        return;
    new TFrameWatch(window, x11->connection(), std::move(framed));
}

void WatchForRescale(QWidget&, std::function<void(const QRect&)>) {
    // Qt scales the whole window, its outer size too, to each screen's scale.
}
