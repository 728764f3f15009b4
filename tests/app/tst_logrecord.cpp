// The record of a test: when each line of the log happened, the running test's figures on the
// counters, and the log saved on request.
#include "AppTest.h"
#include "BoundedLog.h"
#include "ComThreads.h"
#include "LineTimes.h"
#include "LogRelay.h"
#include "LogSave.h"
#include "MainUnit.h"
#include "TestFigures.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// 2027-01-15 08:00:00 UTC, which the tests' time zone shows as 11:00:00.
constexpr TLineTime Known = 1800000000;

QTextBlock Block(const TMainForm& form, int number) {
    return form.LogMemo->document()->findBlockByNumber(number);
}

// The tooltip of line `number` of the log, which must be in view.
QString TipOverLine(TMainForm& form, int number) {
    const QRect caret = form.LogMemo->cursorRect(QTextCursor(Block(form, number)));
    return TooltipAt(form.LogMemo->viewport(), caret.center() + QPoint(2, 0));
}

// Each line's time, or kNoLineTime, from the first block to the last.
std::vector<TLineTime> LineTimes(const TMainForm& form) {
    std::vector<TLineTime> times;
    for (QTextBlock block = form.LogMemo->document()->begin(); block.isValid();
         block = block.next())
        times.push_back(LineTimeOf(block));
    return times;
}

// Once the next widget of kind W is up, hands it to `answer`.
template <typename W, typename Answer> void AnswerNext(Answer answer) {
    QTimer::singleShot(10, [answer] {
        W* widget = qobject_cast<W*>(std::is_same_v<W, QMenu> ? QApplication::activePopupWidget()
                                                              : QApplication::activeModalWidget());
        if (widget == nullptr)
            AnswerNext<W>(answer);
        else
            answer(widget);
    });
}

// Opens the log's context menu and records its entries; picks "Save Log As…" and gives the
// file dialog `path`, if there is one.
QStringList SaveThroughTheMenu(TMainForm& form, const QString& path) {
    QStringList entries;
    AnswerNext<QMenu>([&entries, path](QMenu* menu) {
        QAction* save = nullptr;
        for (QAction* action : menu->actions()) {
            entries << (action->isSeparator() ? QStringLiteral("-") : action->text());
            if (action->text() == QStringLiteral("Save Log As\u2026"))
                save = action;
        }
        if (save == nullptr || path.isEmpty()) {
            menu->close();
            return;
        }
        AnswerNext<QFileDialog>([path](QFileDialog* dialog) {
            dialog->selectFile(path);
            static_cast<QDialog*>(dialog)->accept();
        });
        menu->setActiveAction(save);
        QTest::keyClick(menu, Qt::Key_Return);
    });
    QWidget* viewport = form.LogMemo->viewport();
    const QPoint at = viewport->rect().center();
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, viewport->mapToGlobal(at));
    QApplication::sendEvent(viewport, &event);
    return entries;
}

QByteArray FileBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}

struct Totals {
    int atMs;
    std::int64_t written;
    std::int64_t read;
};

} // namespace

Q_DECLARE_METATYPE(std::vector<Totals>)

class TestLogRecord : public QObject {
    Q_OBJECT

    std::unique_ptr<TMainForm> form;

private slots:
    void initTestCase() {
        // A zone without summer time: three hours ahead of UTC all year.
        qputenv("TZ", "XST-3");
        tzset();
    }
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

    // The menu is Qt's own, whole, with "Save Log As…" after it; the file holds each line,
    // preceded by its time where it has one, and the marker and the typed line as they stand.
    void theLogIsSavedWithItsTimes() {
        AppendToLog(*form->LogMemo, {{"", Known}, {"Reading...", Known + 1}});
        AppendToLog(
            *form->LogMemo,
            {{"Mismatch, 13 <> 12", Known + 2}, {"Failed to open /dev/tty\xC2\xB5.", Known + 3}}, 5,
            1);
        form->LogMemo->moveCursor(QTextCursor::End);
        QTest::keyClicks(form->LogMemo, QStringLiteral("typed by hand"));
        const QString log = form->LogMemo->toPlainText();
        const std::vector<TLineTime> times = LineTimes(*form);

        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("night.txt"));
        const QStringList entries = SaveThroughTheMenu(*form, path);
        const std::unique_ptr<QMenu> standard(form->LogMemo->createStandardContextMenu());
        QStringList expectedEntries;
        for (QAction* action : standard->actions())
            expectedEntries << (action->isSeparator() ? QStringLiteral("-") : action->text());
        expectedEntries << QStringLiteral("-") << QStringLiteral("Save Log As\u2026");
        QCOMPARE(entries, expectedEntries);

        // Written as text: each line ends as the system's text files do, CR LF on Windows.
        QCOMPARE(FileBytes(path).replace("\r\n", "\n"),
                 QByteArray("2027-01-15T11:00:00+03:00\n"
                            "2027-01-15T11:00:01+03:00 Reading...\n"
                            "2027-01-15T11:00:02+03:00 Mismatch, 13 <> 12\n"
                            "... 5 lines left out ...\n"
                            "2027-01-15T11:00:03+03:00 Failed to open "
                            "/dev/tty\xC2\xB5.\n"
                            "typed by hand\n"));
        QCOMPARE(form->LogMemo->toPlainText(), log);
        QCOMPARE(LineTimes(*form), times);
    }

    void aFailedSaveSaysWhyAndChangesNothing_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("no such directory") << "missing/night.txt";
        QTest::newRow("a file where its directory should be") << "file/night.txt";
        QTest::newRow("a directory where the file should be") << "dir";
    }
    void aFailedSaveSaysWhyAndChangesNothing() {
        QFETCH(QString, name);
        QTemporaryDir dir;
        QFile file(dir.filePath(QStringLiteral("file")));
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write("kept") == 4);
        file.close();
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("dir")));
        AppendToLog(*form->LogMemo, {{"Reading...", Known}});
        const QString log = form->LogMemo->toPlainText();
        const std::vector<TLineTime> times = LineTimes(*form);

        const QString path = dir.filePath(name);
        SeenBox seen;
        AnswerNextMessageBox(&seen);
        QVERIFY(!SaveLogTo(*form->LogMemo, path));
        QCOMPARE(seen.icon, QMessageBox::Critical);
        QCOMPARE(seen.title, QStringLiteral("tst_logrecord"));
        const QString start =
            QStringLiteral("The log was not saved to %1: ").arg(QDir::toNativeSeparators(path));
        QVERIFY2(seen.text.startsWith(start) && seen.text.size() > start.size() + 1,
                 qPrintable(seen.text));
        QCOMPARE(form->LogMemo->toPlainText(), log);
        QCOMPARE(LineTimes(*form), times);
        QCOMPARE(FileBytes(dir.filePath(QStringLiteral("file"))), QByteArray("kept"));
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 (QStringList{"dir", "file"}));
    }

    // The rates are those of the last few seconds while the test runs, and its average once
    // it has ended; the elapsed time counts hours past a day.
    void theFiguresComeFromTheTotals_data() {
        QTest::addColumn<std::vector<Totals>>("totals");
        QTest::addColumn<int>("endMs");
        QTest::addColumn<int>("atMs");
        QTest::addColumn<QString>("elapsed");
        QTest::addColumn<QString>("rates");
        const QString last5 =
            QStringLiteral("Written %1 bytes/s, read %2 bytes/s over the last 5 s");
        QTest::newRow("a young test") << std::vector<Totals>{{2000, 2000, 1000}} << -1 << 2000
                                      << "Running for 0:00:02" << last5.arg(1000).arg(500);
        std::vector<Totals> speeding;
        std::vector<Totals> stalled;
        for (int s = 1; s <= 10; ++s) {
            speeding.push_back({1000 * s, s <= 5 ? 100 * s : 500 + 1000 * (s - 5), 500 * s});
            if (s <= 6)
                stalled.push_back({1000 * s, 1000 * s, 1000 * s});
        }
        QTest::newRow("only the last seconds count")
            << speeding << -1 << 10000 << "Running for 0:00:10" << last5.arg(1000).arg(500);
        QTest::newRow("a stalled line slows down")
            << stalled << -1 << 10000 << "Running for 0:00:10" << last5.arg(200).arg(200);
        QTest::newRow("one way only has news")
            << std::vector<Totals>{{1000, 0, 400}, {2000, 600, 0}} << -1 << 2000
            << "Running for 0:00:02" << last5.arg(300).arg(200);
        QTest::newRow("more than a day")
            << std::vector<Totals>{{100000000, 10000, 10000}} << -1 << 100000000
            << "Running for 27:46:40" << last5.arg(0).arg(0);
        QTest::newRow("ended: the average")
            << std::vector<Totals>{{1000, 512, 256}, {4000, 8000, 4000}} << 4000 << 9000
            << "Ran for 0:00:04"
            << "Written 2000 bytes/s, read 1000 bytes/s on average";
    }
    void theFiguresComeFromTheTotals() {
        QFETCH(std::vector<Totals>, totals);
        QFETCH(int, endMs);
        QFETCH(int, atMs);
        QFETCH(QString, elapsed);
        QFETCH(QString, rates);
        QLabel written, read;
        TTestFigures figures(written, read);
        QCOMPARE(figures.Text(), QString());
        const auto start = TTestFigures::Clock::now();
        const auto at = [start](int ms) { return start + std::chrono::milliseconds(ms); };
        MismatchesSoFar = 0;
        figures.TestStarted(start);
        for (const Totals& total : totals)
            figures.NoteTotals(total.written, total.read, at(total.atMs));
        if (endMs >= 0)
            figures.TestEnded(at(endMs));
        const QStringList lines = figures.Text(at(atMs)).split(QLatin1Char('\n'));
        QCOMPARE(lines.size(), 3);
        QVERIFY2(lines[0].startsWith(elapsed), qPrintable(lines[0]));
        QCOMPARE(lines[1], rates);
        QCOMPARE(lines[2], QStringLiteral("Mismatches: 0"));
    }

    // The first mismatch and the read time-out say when they came and how long into the test;
    // the figures only some drivers and checks know show once they are given, and a new test
    // starts without them.
    void theFiguresThatAreKnownShow() {
        QLabel written, read;
        TTestFigures figures(written, read);
        figures.TestStarted();
        const QString since =
            figures.Text().section(QLatin1Char('\n'), 0, 0).section(QStringLiteral(", since "), 1);
        const TLineTime started =
            QDateTime::fromString(since, QStringLiteral("yyyy-MM-dd HH:mm:ss")).toSecsSinceEpoch();
        QCOMPARE(ShownTime(started), since);
        MismatchesSoFar = 7;
        FirstMismatchAt = started + 3725;
        QStringList lines = figures.Text().split(QLatin1Char('\n'));
        QCOMPARE(lines.size(), 3);
        QCOMPARE(lines[2], QStringLiteral("Mismatches: 7, the first at %1, after 1:02:05")
                               .arg(ShownTime(started + 3725)));
        ReadTimeoutAt = started + 90061;
        figures.SetLostAndExtra(3, 1);
        figures.SetLineErrors(4);
        lines = figures.Text().split(QLatin1Char('\n'));
        QCOMPARE(lines.mid(3), (QStringList{QStringLiteral("Read time-out at %1, after 25:01:01")
                                                .arg(ShownTime(started + 90061)),
                                            "Lost bytes: 3, extra bytes: 1", "Line errors: 4"}));
        MismatchesSoFar = 0;
        FirstMismatchAt = kNoLineTime;
        ReadTimeoutAt = kNoLineTime;
        figures.TestStarted();
        QCOMPARE(figures.Text().split(QLatin1Char('\n')).size(), 3);
    }
};

BREM_TEST_MAIN(TestLogRecord)
#include "tst_logrecord.moc"
