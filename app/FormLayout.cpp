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

// Sizes and places the client so that with `frame` around it the window has its outer size,
// centred on the screen.
void FitTo(QWidget& window, const QMargins& frame) {
    // The outer size is fixed, so the client area is what the frame leaves. Centred as
    // (screen - window) div 2: QRect::center() is a pixel up and left of the middle of an even
    // size.
    const QRect screenRect = window.screen()->geometry();
    const QPoint outerTopLeft =
        screenRect.topLeft() + QPoint((screenRect.width() - kOuterSize.width()) / 2,
                                      (screenRect.height() - kOuterSize.height()) / 2);
    SetOuterGeometry(window, QRect(outerTopLeft, kOuterSize), frame);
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

void LayOutWindow(QWidget& window, QWidget& panel, QWidget& log) {
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setStyleHint(QFont::SansSerif);
    const int dpi = qRound(window.screen()->logicalDotsPerInchY());
    font.setPixelSize(MulDiv(kDesignFontHeight, dpi, kDesignDpi));
    window.setFont(font);

    for (const TPlacement& placement : kPanelLayout)
        panel.findChild<QWidget*>(QLatin1String(placement.name))
            ->setGeometry(Scaled(window, placement.rect));

    // The panel keeps its width and the log takes what is left, as the window
    // is resized.
    panel.setFixedWidth(Scaled(window, QRect(0, 0, kPanelWidth, 0)).width());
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
    window.resize(kOuterSize);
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
}
