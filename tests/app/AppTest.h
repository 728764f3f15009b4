// What the window's tests share beside the window driver: the tool's own application object,
// and an answer to the error box.
#pragma once

#include "Application.h"
#include "MainUnit.h"
#include "WindowDriver.h"

#include <QHelpEvent>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QStringList>
#include <QTest>
#include <QTimer>
#include <QToolTip>

#define BREM_TEST_MAIN(TestClass)                                                                  \
    int main(int argc, char** argv) {                                                              \
        TApplication application(argc, argv);                                                      \
        TestClass test;                                                                            \
        return QTest::qExec(&test, argc, argv);                                                    \
    }

// Skips the test where no plug with the options asked for can be had: under Wine, where the
// harness reads the reason and runs the test again against a plug with those options.
#define SKIP_UNLESS_AVAILABLE(plug)                                                                \
    do {                                                                                           \
        if (!(plug).Unavailable().empty())                                                         \
            QSKIP(qPrintable(QString::fromStdString((plug).Unavailable())));                       \
    } while (false)

// What the next error box showed.
struct SeenBox {
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
};

// Once the next message box is up, records it in `seen` and closes it, so that
// a click that ends in an error box can be made from the test itself.
inline void AnswerNextMessageBox(SeenBox* seen) {
    QTimer::singleShot(0, [seen] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr) {
            AnswerNextMessageBox(seen);
            return;
        }
        *seen = {box->windowTitle(), box->text(), box->icon()};
        box->accept();
    });
}

// What resting the mouse at `at` in `widget` shows: the tooltip's text, or an empty string.
inline QString TooltipAt(QWidget* widget, QPoint at) {
    // A tip that is going away would still count as shown.
    QToolTip::hideText();
    if (!QTest::qWaitFor([] { return !QToolTip::isVisible(); }, 5000))
        return QStringLiteral("(the last tooltip stays)");
    QHelpEvent event(QEvent::ToolTip, at, widget->mapToGlobal(at));
    QApplication::sendEvent(widget, &event);
    return QToolTip::isVisible() ? QToolTip::text() : QString();
}
