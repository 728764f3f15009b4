// The window's frame on a real X server, measured by X itself: the outer size
// is 521 x 244 whatever frame the window manager adds, or none, the outer
// frame is centred, and nothing keeps the user from making the window small.
// Runs on the xcb platform through tests/harness/xvfb-wm.sh, under openbox and
// under no window manager.
#include "AppTest.h"
#include "MainUnit.h"

#include <QGuiApplication>
#include <QMargins>
#include <QRect>
#include <QTest>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

namespace {

constexpr QSize OuterSize(521, 244);
// How long the window manager and the window may take to settle, on a busy machine.
constexpr int Patience = 15000;

// A reply of xcb, which the caller frees.
template <typename Reply> std::unique_ptr<Reply, decltype(&std::free)> Owned(Reply* reply) {
    return {reply, &std::free};
}

// A window as X has it on the screen.
struct XWindow {
    // The window with the window manager's frame around it, on the root window.
    QRect outer;
    QSize client;
    // The window manager has put the window into a frame of its own.
    bool framed = false;
    // What the window manager says its frame adds, if it says so.
    std::optional<QMargins> frameExtents;
};

// A connection of the test's own, so that what it measures does not come from Qt.
class XDisplay {
public:
    XDisplay() : connection_(xcb_connect(nullptr, nullptr)) {}
    ~XDisplay() { xcb_disconnect(connection_); }
    XDisplay(const XDisplay&) = delete;
    XDisplay& operator=(const XDisplay&) = delete;

    bool Connected() const { return xcb_connection_has_error(connection_) == 0; }

    xcb_window_t Root() const {
        return xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    }

    QRect RootRect() const {
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
        return {0, 0, screen->width_in_pixels, screen->height_in_pixels};
    }

    // An EWMH window manager names its check window on the root window.
    bool WindowManagerRunning() const {
        return Cardinals(Root(), "_NET_SUPPORTING_WM_CHECK", XCB_ATOM_WINDOW, 1).has_value();
    }

    XWindow Measure(xcb_window_t client) const {
        // The frame is the client's ancestor just below the root window; with no window
        // manager that is the client itself.
        xcb_window_t top = client;
        for (;;) {
            auto tree =
                Owned(xcb_query_tree_reply(connection_, xcb_query_tree(connection_, top), nullptr));
            if (!tree || tree->parent == tree->root || tree->parent == XCB_WINDOW_NONE)
                break;
            top = tree->parent;
        }
        XWindow window;
        window.framed = top != client;
        if (auto frame = Geometry(top)) {
            const int border = frame->border_width;
            window.outer =
                QRect(frame->x, frame->y, frame->width + 2 * border, frame->height + 2 * border);
        }
        if (auto inner = Geometry(client))
            window.client = QSize(inner->width, inner->height);
        if (auto extents = Cardinals(client, "_NET_FRAME_EXTENTS", XCB_ATOM_CARDINAL, 4)) {
            // Left, right, top, bottom.
            const auto& e = *extents;
            window.frameExtents = QMargins(int(e[0]), int(e[2]), int(e[1]), int(e[3]));
        }
        return window;
    }

private:
    std::unique_ptr<xcb_get_geometry_reply_t, decltype(&std::free)>
    Geometry(xcb_window_t window) const {
        return Owned(
            xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window), nullptr));
    }

    // A property of `count` 32-bit values, if the window has it.
    std::optional<std::vector<std::uint32_t>>
    Cardinals(xcb_window_t window, const char* name, xcb_atom_t type, std::uint32_t count) const {
        auto atom = Owned(xcb_intern_atom_reply(
            connection_,
            xcb_intern_atom(connection_, 1, static_cast<std::uint16_t>(std::strlen(name)), name),
            nullptr));
        if (!atom || atom->atom == XCB_ATOM_NONE)
            return std::nullopt;
        auto property = Owned(xcb_get_property_reply(
            connection_, xcb_get_property(connection_, 0, window, atom->atom, type, 0, count),
            nullptr));
        if (!property || property->format != 32 || property->value_len != count)
            return std::nullopt;
        const auto* values =
            static_cast<const std::uint32_t*>(xcb_get_property_value(property.get()));
        return std::vector<std::uint32_t>(values, values + count);
    }

    xcb_connection_t* connection_;
};

} // namespace

class TestFrame : public QObject {
    Q_OBJECT

    XDisplay x;
    std::unique_ptr<TMainForm> form;

    XWindow Measured() const { return x.Measure(static_cast<xcb_window_t>(form->winId())); }

    // The window has its window manager's frame, or there is no window manager to give one.
    bool Settled() const {
        return form->findChild<QObject*>(QStringLiteral("FrameWatch")) == nullptr ||
               !x.WindowManagerRunning();
    }

private slots:
    void initTestCase() {
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
        QVERIFY2(x.Connected(), "an X display: run this test through tests/harness/xvfb-wm.sh");
    }
    void init() {
        form = std::make_unique<TMainForm>();
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get(), Patience));
    }
    void cleanup() { form.reset(); }

    void outerSizeWhateverTheFrame() {
        const bool managed = x.WindowManagerRunning();
        // The window manager frames the window after it is shown, and the window fits its
        // outer size to the frame once it knows it.
        if (managed)
            QTRY_VERIFY_WITH_TIMEOUT(Measured().framed, Patience);
        QTRY_COMPARE_WITH_TIMEOUT(Measured().outer.size(), OuterSize, Patience);
        // And it keeps it.
        QTRY_VERIFY_WITH_TIMEOUT(Settled(), Patience);
        QTRY_COMPARE_WITH_TIMEOUT(Measured().outer.size(), OuterSize, Patience);
        const XWindow window = Measured();
        if (managed) {
            QVERIFY2(window.frameExtents.has_value(), "the window manager names its frame");
            QCOMPARE(window.client.grownBy(*window.frameExtents), OuterSize);
        } else {
            QVERIFY(!window.framed);
            QCOMPARE(window.client, OuterSize);
        }
        QCOMPARE(form->size(), window.client);
        QTRY_COMPARE_WITH_TIMEOUT(form->frameGeometry().size(), OuterSize, Patience);
        const QPoint offCentre = window.outer.center() - x.RootRect().center();
        QVERIFY2(offCentre.manhattanLength() <= 2, "the outer frame is centred on the screen");
    }

    void noMinimumSize_data() {
        QTest::addColumn<QSize>("size");
        // Narrower and lower than the 191 x 70 the layout once imposed.
        QTest::newRow("a narrow log") << QSize(150, 50);
        QTest::newRow("no room for the log") << QSize(100, 40);
    }
    void noMinimumSize() {
        QFETCH(QSize, size);
        // Once the window has its frame, a size set now is the user's.
        QTRY_VERIFY_WITH_TIMEOUT(Settled(), Patience);
        QCOMPARE(form->minimumSize(), QSize(0, 0));
        form->resize(size);
        QTRY_COMPARE_WITH_TIMEOUT(Measured().client, size, Patience);
        QTRY_COMPARE_WITH_TIMEOUT(form->size(), size, Patience);
        // The panel keeps its width, clipped by the window if need be, and the log has the rest.
        // That width is the design's, for the design's text height, which X's fonts give here.
        QCOMPARE(form->TextHeight(), 13);
        const int panelWidth = 121;
        QCOMPARE(form->Panel1->geometry(), QRect(0, 0, panelWidth, size.height()));
        const QRect log = form->LogMemo->geometry();
        QCOMPARE(log.width(), std::max(0, size.width() - panelWidth));
        QCOMPARE(log.right(), size.width() - 1);
        QCOMPARE(log.height(), size.height());
    }
};

BREM_TEST_MAIN(TestFrame)
#include "tst_frame.moc"
