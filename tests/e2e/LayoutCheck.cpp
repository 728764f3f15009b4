// The window as the tool shows it, on Qt's own Windows platform in Wine's virtual desktop, at the
// pixels per inch the harness has set: its outer rectangle against the one for that scale and
// text height, and every control of the panel inside the client area with its text uncut. The
// controls are no windows of their own, so the check runs in the tool's process and measures
// them in physical pixels against the client area that Windows reports.
//
//     layout_check    prints each rectangle, and "all checks passed" or which failed
#include "Application.h"
#include "MainUnit.h"
#include "WineCheck.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QThread>

#include <cmath>
#include <string>

namespace {

// The outer rectangle on the 1920 x 1080 desktop, for each scale and text height the harness
// gives: 521 x 244 times the pixels per inch over 96 and the text height over 13, centred.
struct Expected {
    int dpi;
    int textHeight;
    RECT outer;
};
constexpr Expected kOuter[] = {
    // The design's own: MS Sans Serif at 96 pixels per inch.
    {96, 13, {699, 418, 1220, 662}},
    // The fallback font, which measures 15 at every scale.
    {96, 15, {659, 399, 1260, 681}},
    {120, 15, {584, 364, 1335, 716}},
    {144, 15, {509, 329, 1411, 751}},
    {192, 15, {359, 258, 1561, 821}},
    // Wine's fonts: a bitmap font of 16 at 96, a scalable one of 20 above it.
    {96, 16, {639, 390, 1280, 690}},
    {120, 20, {459, 305, 1461, 774}},
    {144, 20, {359, 258, 1561, 821}},
    {192, 20, {158, 164, 1761, 915}},
};

// Handles events until the window's outer rectangle has stayed the same for a second.
RECT Settled(HWND window) {
    RECT last{};
    QElapsedTimer still;
    still.start();
    QElapsedTimer all;
    all.start();
    while (still.elapsed() < 1000 && all.elapsed() < 20000) {
        QCoreApplication::processEvents();
        QThread::msleep(20);
        RECT now{};
        GetWindowRect(window, &now);
        if (!EqualRect(&now, &last)) {
            last = now;
            still.restart();
        }
    }
    return last;
}

// The control's rectangle in the window's client area, in physical pixels: what Qt draws it on.
RECT Physical(const QWidget& control, const QWidget& window) {
    const double ratio = window.devicePixelRatioF();
    const QPoint at = control.mapTo(&window, QPoint(0, 0));
    return {static_cast<LONG>(std::floor(at.x() * ratio)),
            static_cast<LONG>(std::floor(at.y() * ratio)),
            static_cast<LONG>(std::ceil((at.x() + control.width()) * ratio)),
            static_cast<LONG>(std::ceil((at.y() + control.height()) * ratio))};
}

QString TextOf(const QWidget& control) {
    if (const auto* label = qobject_cast<const QLabel*>(&control))
        return label->text();
    if (const auto* edit = qobject_cast<const QLineEdit*>(&control))
        return edit->text();
    return qobject_cast<const QPushButton*>(&control)->text();
}

} // namespace

int main(int argc, char** argv) {
    TApplication application(argc, argv);
    TMainForm form;
    form.show();
    const HWND window = reinterpret_cast<HWND>(form.winId());
    const RECT outer = Settled(window);
    const int dpi = static_cast<int>(GetDpiForWindow(window));
    const int textHeight = form.TextHeight();
    RECT client{};
    GetClientRect(window, &client);
    std::printf("%d dpi, text height %d, scale %.2f: outer %s, client %ld x %ld\n", dpi, textHeight,
                form.devicePixelRatioF(), RectText(outer).c_str(), client.right, client.bottom);

    const Expected* expected = nullptr;
    for (const Expected& row : kOuter)
        if (row.dpi == dpi && row.textHeight == textHeight)
            expected = &row;
    Check(expected != nullptr && EqualRect(&outer, &expected->outer),
          "the outer rectangle is " +
              (expected ? RectText(expected->outer) : std::string("known")) + " (" +
              RectText(outer) + ")");

    // The counters as they stand after a day at 3,000,000 baud.
    form.BytesWrittenLabel->setText(QStringLiteral("25920000000"));
    form.BytesReadLabel->setText(QStringLiteral("25919999744"));
    for (QWidget* control : form.Panel1->findChildren<QWidget*>()) {
        const RECT rect = Physical(*control, form);
        RECT inside{};
        IntersectRect(&inside, &rect, &client);
        Check(EqualRect(&inside, &rect), control->objectName().toStdString() +
                                             " lies in the client area (" + RectText(rect) + ")");
        const QFontMetrics metrics(control->font());
        const QString text = TextOf(*control);
        const bool fits = metrics.horizontalAdvance(text) <= control->contentsRect().width() - 4 &&
                          metrics.height() <= control->contentsRect().height();
        Check(fits, control->objectName().toStdString() + "'s text \"" + text.toStdString() +
                        "\" is whole");
    }
    std::printf("%s\n", failures == 0 ? "all checks passed" : "some checks FAILED");
    return failures == 0 ? 0 : 1;
}
