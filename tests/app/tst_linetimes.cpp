// The time of each line of the log: kept as the line is logged, shown when the mouse rests on it.
#include "AppTest.h"
#include "BoundedLog.h"
#include "LineTimes.h"
#include "LogRelay.h"
#include "MainUnit.h"

#include <QPlainTextEdit>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>

#include <chrono>
#include <memory>
#include <thread>

namespace {

using namespace std::chrono_literals;

// The tooltip of line `number` of the log, which must be in view.
QString TipOverLine(TMainForm& form, int number) {
    const QRect caret = form.LogMemo->cursorRect(QTextCursor(Block(form, number)));
    return TooltipAt(form.LogMemo->viewport(), caret.center() + QPoint(2, 0));
}

} // namespace

class TestLineTimes : public QObject {
    Q_OBJECT

    std::unique_ptr<TMainForm> form;

private slots:
    void initTestCase() { UseTheTestsZone(); }
    void init() { form = ShowNewWindow(); }
    void cleanup() {
        form.reset();
        QCoreApplication::sendPostedEvents();
        TakePendingLines();
    }

    // A worker's line keeps the time the worker logged it, however late the window takes it;
    // the window's own lines have the time they were written, and a line the user typed none.
    void eachLineKnowsWhenItHappened() {
        const TLineTime before = LineTimeNow();
        std::thread worker([] { PostLog("Mismatch, 13 <> 12", 0, 0); });
        worker.join();
        const TLineTime posted = LineTimeNow();
        // The window is busy until the clock has moved on: it takes the line late.
        while (LineTimeNow() < posted + 2)
            std::this_thread::sleep_for(20ms);
        QTRY_COMPARE(LogLines(*form), QStringList{"Mismatch, 13 <> 12"});
        const TLineTime logged = LineTimeOf(Block(*form, 0));
        QVERIFY(before <= logged && logged <= posted);
        QCOMPARE(TipOverLine(*form, 0), ShownTime(logged));

        // COM250 is no port here, nor under Wine; the line after the failure says why.
        StartTest(*form, QStringLiteral("250"), QStringLiteral("19200"), QStringLiteral("2.4"));
        const TLineTime failed = LineTimeNow();
        QCOMPARE(LogLines(*form).mid(1, 2), (QStringList{"", "Failed to open COM250."}));
        QCOMPARE(LogLines(*form).size(), 4);
        for (const int line : {1, 2, 3}) {
            const TLineTime at = LineTimeOf(Block(*form, line));
            QVERIFY(posted + 2 <= at && at <= failed);
            QCOMPARE(TipOverLine(*form, line), ShownTime(at));
        }

        form->LogMemo->moveCursor(QTextCursor::End);
        QTest::keyClicks(form->LogMemo, QStringLiteral("typed by hand"));
        QCOMPARE(LogLines(*form).back(), QStringLiteral("typed by hand"));
        QCOMPARE(LineTimeOf(Block(*form, 4)), kNoLineTime);
        QCOMPARE(TipOverLine(*form, 4), QString());
        // Nor does the empty space below the last line show one.
        const QRect view = form->LogMemo->viewport()->rect();
        QCOMPARE(TooltipAt(form->LogMemo->viewport(), view.bottomLeft() + QPoint(4, -2)),
                 QString());
    }

    void theTimesShowInTheTestsZone() {
        QCOMPARE(ShownTime(Known), QStringLiteral("2027-01-15 11:00:00"));
        QCOMPARE(IsoTime(Known), QStringLiteral("2027-01-15T11:00:00+03:00"));
    }
};

BREM_TEST_MAIN(TestLineTimes)
#include "tst_linetimes.moc"
