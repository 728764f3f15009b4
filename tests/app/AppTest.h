// What the window's tests share beside the window driver: the tool's own application object,
// an answer to the error box, numbered log lines, and the log's times in a known zone.
#pragma once

#include "Application.h"
#include "LineTimes.h"
#include "LogLine.h"
#include "LogSave.h"
#include "MainUnit.h"
#include "WindowDriver.h"

#include <QHelpEvent>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QString>
#include <QStringList>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QToolTip>

#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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
    AnswerNext<QMessageBox>([seen](QMessageBox* box) {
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

// A log line that says which worker logged it, and its index.
inline std::string Line(char worker, int index) {
    return std::string(1, worker) + " line " + std::to_string(index);
}

inline QString LeftOut(qint64 lines) {
    return QStringLiteral("... %1 lines left out ...").arg(lines);
}

// 2027-01-15 08:00:00 UTC, which the tests' time zone shows as 11:00:00.
inline constexpr TLineTime Known = 1800000000;

// A zone without summer time: three hours ahead of UTC all year.
inline void UseTheTestsZone() {
    qputenv("TZ", "XST-3");
    tzset();
}

inline QTextBlock Block(const TMainForm& form, int number) {
    return form.LogMemo->document()->findBlockByNumber(number);
}

// Each line's time, or kNoLineTime, from the first block to the last.
inline std::vector<TLineTime> LineTimes(const TMainForm& form) {
    std::vector<TLineTime> times;
    for (QTextBlock block = form.LogMemo->document()->begin(); block.isValid();
         block = block.next())
        times.push_back(LineTimeOf(block));
    return times;
}

// Saves `log` to `path` as Save Log As does, and waits for the save to end: whether it saved.
inline bool SaveLogAndWait(QPlainTextEdit& log, const QString& path) {
    const auto saved = std::make_shared<std::optional<bool>>();
    SaveLogTo(log, path, [saved](bool ok) { *saved = ok; });
    return QTest::qWaitFor([&saved] { return saved->has_value(); }, 60000) && saved->value();
}
