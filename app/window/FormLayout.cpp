// The window's layout table, its scaling to the font, and the fit of its outer size to its frame.
#include "FormLayout.h"

#include "WindowFrame.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QMargins>
#include <QRect>
#include <QScreen>
#include <QWidget>

#include <cstdlib>

namespace {

// The design size the window is laid out for.
constexpr int kDesignDpi = 96;
constexpr int kDesignFontHeight = 11;
constexpr int kDesignTextHeight = 13;

struct TPlacement {
    const char* name;
    QRect rect;
};

// The window's geometry at the design size: its outer size, the panel's width, and where each
// control sits in the panel.
constexpr QSize kOuterSize(521, 244);
constexpr int kPanelWidth = 121;
constexpr TPlacement kPanelLayout[] = {
    {"Label1", {0, 8, 49, 21}},
    {"Label2", {0, 32, 49, 21}},
    {"Label3", {8, 64, 105, 17}},
    {"PortEdit", {48, 8, 65, 21}},
    {"BaudEdit", {48, 32, 65, 21}},
    {"TimeoutEdit", {8, 80, 105, 21}},
    {"StartButton", {8, 112, 105, 25}},
    {"StopButton", {8, 144, 105, 25}},
    {"BytesWrittenLabel", {8, 176, 105, 17}},
    {"BytesReadLabel", {8, 192, 105, 17}},
};

QRect Scaled(const QWidget& window, const QRect& designRect) {
    const int height = TextHeightOf(window);
    if (height == kDesignTextHeight)
        return designRect;
    const auto scale = [height](int value) { return MulDiv(value, height, kDesignTextHeight); };
    return {scale(designRect.x()), scale(designRect.y()), scale(designRect.width()),
            scale(designRect.height())};
}

QWidget& PanelOf(const QWidget& window) {
    return *window.findChild<QWidget*>(QStringLiteral("Panel1"));
}

// Places the panel's controls, and gives the panel its width, for the window's text height now.
void PlaceControls(const QWidget& window, QWidget& panel) {
    for (const TPlacement& placement : kPanelLayout)
        panel.findChild<QWidget*>(QLatin1String(placement.name))
            ->setGeometry(Scaled(window, placement.rect));
    panel.setFixedWidth(Scaled(window, QRect(0, 0, kPanelWidth, 0)).width());
}

QSize OuterSizeHere(const QWidget& window) {
    return OuterSizeFor(ScreenAreaOf(window).dpi, TextHeightOf(window));
}

// Sizes and places the client so that with `frame` around it the window has its outer size,
// centred on the screen.
void FitTo(QWidget& window, const QMargins& frame) {
    // The client area is what the frame leaves of the outer size. Centred as
    // (screen - window) div 2, in the units the system places windows in: QRect::center() is a
    // pixel up and left of the middle of an even size.
    const TScreenArea screen = ScreenAreaOf(window);
    const QRect screenRect = screen.rect;
    const QSize outer = OuterSizeFor(screen.dpi, TextHeightOf(window));
    const QPoint outerTopLeft =
        screenRect.topLeft() + QPoint((screenRect.width() - outer.width()) / 2,
                                      (screenRect.height() - outer.height()) / 2);
    SetOuterGeometry(window, QRect(outerTopLeft, outer), frame);
}

} // namespace

int MulDiv(int a, int b, int c) {
    const long long product = static_cast<long long>(a) * b;
    const long long magnitude = (std::llabs(product) + std::llabs(c) / 2) / std::llabs(c);
    return static_cast<int>((product < 0) != (c < 0) ? -magnitude : magnitude);
}

int TextHeightOf(const QWidget& window) {
    return QFontMetrics(window.font()).height();
}

QSize OuterSizeFor(int dpi, int textHeight) {
    // One rounding for both scales, as the contents have it.
    const int by = dpi * textHeight;
    const int of = kDesignDpi * kDesignTextHeight;
    return {MulDiv(kOuterSize.width(), by, of), MulDiv(kOuterSize.height(), by, of)};
}

void LayOutWindow(QWidget& window, QWidget& panel, QWidget& log) {
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setStyleHint(QFont::SansSerif);
    const int dpi = qRound(window.screen()->logicalDotsPerInchY());
    font.setPixelSize(MulDiv(kDesignFontHeight, dpi, kDesignDpi));
    window.setFont(font);
    PlaceControls(window, panel);

    // The panel keeps its width and the log takes what is left, as the window
    // is resized.
    auto* columns = new QHBoxLayout(&window);
    columns->setContentsMargins(0, 0, 0, 0);
    columns->setSpacing(0);
    columns->addWidget(&panel);
    columns->addWidget(&log);

    // No minimum size. In a window too narrow for both the panel keeps its width as far as the
    // window allows and the log has what is left, if anything, as a narrower log would.
    columns->setSizeConstraint(QLayout::SetNoConstraint);
    QSizePolicy logPolicy = log.sizePolicy();
    logPolicy.setHorizontalPolicy(QSizePolicy::Ignored);
    log.setSizePolicy(logPolicy);
    window.resize(OuterSizeFor(kDesignDpi, TextHeightOf(window)));
}

void FitOuterSize(QWidget& window) {
    FitTo(window, SystemFrame(window));
    // An X11 window manager frames the window only once it is mapped, after its first show, so
    // the frame measured here may be none: the window fits itself to the frame the window manager
    // then names, however late. A window manager that never frames it, or none, leaves it as it
    // is.
    WatchForFrame(window, [&window](const QMargins& named) {
        if (named == QMargins())
            return true;
        // A window the user has maximised or minimised meanwhile keeps the size the user gave it.
        if (window.windowState() == Qt::WindowNoState)
            FitTo(window, named);
        return false;
    });
    // On a screen of another scale the text height may come out otherwise. The window keeps the
    // place the system gave it; a window that had its outer size takes the one for here.
    WatchForRescale(window,
                    [&window, given = OuterGeometry(window).size()](const QRect& before) mutable {
                        PlaceControls(window, PanelOf(window));
                        if (window.windowState() != Qt::WindowNoState || before.size() != given)
                            return;
                        given = OuterSizeHere(window);
                        SetOuterGeometry(window, QRect(OuterGeometry(window).topLeft(), given),
                                         SystemFrame(window));
                    });
}
