// The counters' figures: elapsed time and rates from the totals, and the figures known so far.
#include "LineTimes.h"
#include "RunEnd.h"
#include "RunFigures.h"

#include <QApplication>
#include <QDateTime>
#include <QLabel>
#include <QTest>

#include <chrono>
#include <cstdint>
#include <vector>

namespace {

struct Totals {
    int atMs;
    std::int64_t written;
    std::int64_t read;
};

} // namespace

Q_DECLARE_METATYPE(std::vector<Totals>)

class TestRunFigures : public QObject {
    Q_OBJECT

private slots:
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
        TRunFigures figures(written, read, [] { return TReaderFigures{}; });
        QCOMPARE(figures.Text(), QString());
        const auto start = TRunFigures::Clock::now();
        const auto at = [start](int ms) { return start + std::chrono::milliseconds(ms); };
        figures.RunStarted(start);
        for (const Totals& total : totals)
            figures.NoteTotals(total.written, total.read, at(total.atMs));
        if (endMs >= 0)
            figures.RunEnded(TRunEnd{}, at(endMs));
        const QStringList lines = figures.Text(at(atMs)).split(QLatin1Char('\n'));
        QCOMPARE(lines.size(), 3);
        QVERIFY2(lines[0].startsWith(elapsed), qPrintable(lines[0]));
        QCOMPARE(lines[1], rates);
        QCOMPARE(lines[2], QStringLiteral("Mismatches: 0"));
    }

    // The first mismatch and the read time-out say when they came and how long into the run;
    // the figures that only the run's end knows show once it has ended, and a new run starts
    // without them. The start is the time the run began, however the text shows it.
    void theFiguresThatAreKnownShow() {
        QLabel written, read;
        TReaderFigures reader;
        TRunFigures figures(written, read, [&reader] { return reader; });
        const TLineTime before = LineTimeNow();
        figures.RunStarted();
        const TLineTime after = LineTimeNow();
        // The start comes to the second, and may be either second that the call spanned.
        const QString since =
            figures.Text().section(QLatin1Char('\n'), 0, 0).section(QStringLiteral(", since "), 1);
        const TLineTime started = since == ShownTime(after) ? after : before;
        QCOMPARE(since, ShownTime(started));
        reader.Mismatches = 7;
        reader.FirstMismatchAt = started + 3725;
        QStringList lines = figures.Text().split(QLatin1Char('\n'));
        QCOMPARE(lines.size(), 3);
        QCOMPARE(lines[2], QStringLiteral("Mismatches: 7, the first at %1, after 1:02:05")
                               .arg(ShownTime(started + 3725)));
        reader.ReadTimeoutAt = started + 90061;
        TRunEnd end{true, 10, 8, false, LineErrorCounts{1, 0, 2, 0, 1}, reader, {}};
        figures.RunEnded(end);
        // The reader's figures stand as they were when the run ended.
        reader = {};
        lines = figures.Text().split(QLatin1Char('\n'));
        QCOMPARE(lines.mid(2), (QStringList{QStringLiteral("Mismatches: 7, the first at %1, after "
                                                           "1:02:05")
                                                .arg(ShownTime(started + 3725)),
                                            QStringLiteral("Read time-out at %1, after 25:01:01")
                                                .arg(ShownTime(started + 90061)),
                                            "Lost bytes: 2, extra bytes: 0", "Line errors: 4"}));
        figures.RunStarted();
        QCOMPARE(figures.Text().split(QLatin1Char('\n')).size(), 3);
    }
};

QTEST_MAIN(TestRunFigures)
#include "tst_runfigures.moc"
