// A line that falls silent: one that never echoes, one that holds the writes back, and one that
// vanishes. The read time-out runs on the clock, and Stop neither waits for the line nor loses
// count of what it kept.
#include "LineTimes.h"
#include "LoopPlug.h"
#include "LoopbackTest.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextDocument>

#include <chrono>
#include <utility>

class TestSilentLine : public LoopbackTest {
    Q_OBJECT

private slots:
    void init() { OpenWindow(); }
    void cleanup() { CloseWindow(); }

    void aSilentLineTimesOut() {
        LoopPlug plug({"--silent"});
        SKIP_UNLESS_AVAILABLE(plug);
        QElapsedTimer clock;
        clock.start();
        StartWith(plug.FieldText(), QStringLiteral("0.5"));
        QTRY_VERIFY_WITH_TIMEOUT(LogHas(QStringLiteral("0 mismatches")), 10000);
        const qint64 elapsed = clock.elapsed();
        QVERIFY2(elapsed >= 500, qPrintable(QString::number(elapsed)));
        QVERIFY2(elapsed < 5000, qPrintable(QString::number(elapsed)));
        QVERIFY(LogHas(QStringLiteral("READ TIMEOUT")));
        QCOMPARE(form->BytesReadLabel->text(), QString());
        // The counters' figures say when the reader gave up, with the log line's time.
        const QStringList log = LogLines(*form);
        const QString timeout =
            TooltipAt(form->BytesWrittenLabel, form->BytesWrittenLabel->rect().center());
        const TLineTime logged = LineTimeOf(form->LogMemo->document()->findBlockByNumber(
            static_cast<int>(log.indexOf(QStringLiteral("READ TIMEOUT")))));
        QVERIFY2(
            timeout.contains(
                QStringLiteral("Read time-out at %1, after 0:00:0").arg(ShownTime(logged))) ||
                timeout.contains(
                    QStringLiteral("Read time-out at %1, after 0:00:0").arg(ShownTime(logged - 1))),
            qPrintable(timeout));

        // The test stays running until Stop, which now waits for the writer only.
        QTest::mouseClick(form->StartButton, Qt::LeftButton);
        Stop();
        QCOMPARE(LogLines(*form).mid(LogLines(*form).size() - 2),
                 (QStringList{"Stopping...", "Done."}));
        QCOMPARE(LogLines(*form).count(QString()), 1);
    }

    // Stop waits for the echo still on its way, but not for a line that gives none.
    void stopIsPromptOnADeadLine_data() {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("after");
        QTest::newRow("a write that the line holds back") << "--stall-after"
                                                          << "0";
        QTest::newRow("a vanished line") << "--vanish-after"
                                         << "0.5";
    }
    void stopIsPromptOnADeadLine() {
        QFETCH(QString, fault);
        QFETCH(QString, after);
        LoopPlug plug({fault.toStdString(), after.toStdString()});
        SKIP_UNLESS_AVAILABLE(plug);
        StartWith(plug.FieldText(), QStringLiteral("60"));
        if (fault == QLatin1String("--vanish-after")) {
            QTRY_VERIFY_WITH_TIMEOUT(Count(form->BytesReadLabel) > 0, 10000);
            QVERIFY(plug.WaitForExit(std::chrono::seconds(10)));
        } else {
            // Once the buffers are full the writer's total stops moving.
            long long before = -1;
            QElapsedTimer unchanged;
            unchanged.start();
            const auto stalled = [&] {
                if (std::exchange(before, Count(form->BytesWrittenLabel)) != before)
                    unchanged.restart();
                return unchanged.elapsed() > 300;
            };
            QTRY_VERIFY_WITH_TIMEOUT(stalled(), 10000);
        }
        QElapsedTimer clock;
        clock.start();
        Stop();
        // A Stop that waited on the line would hang; bench/loopback_load measures how long it
        // takes.
        QVERIFY2(clock.elapsed() < 10000, qPrintable(QString::number(clock.elapsed())));
        const QStringList lines = LogLines(*form);
        QCOMPARE(lines.back(), QStringLiteral("Done."));
        // What the line kept is said, and the counters show the same difference (a line that
        // vanished may have given back all it took: under Wine the writes fail at once).
        const long long kept = Count(form->BytesWrittenLabel) - Count(form->BytesReadLabel);
        if (kept != 0)
            QCOMPARE(lines[lines.size() - 2],
                     QStringLiteral("%1 bytes written never came back.").arg(kept));
        else
            QVERIFY(!lines[lines.size() - 2].contains(QStringLiteral("came back")));
    }

    // The failed reads of a vanished adapter are no silence: the time-out runs on the clock.
    // What the workers' pauses between tries cost is the benchmarks' to measure.
    void aVanishingPortTimesOutOnTime() {
        LoopPlug plug({"--vanish-after", "0.5"});
        SKIP_UNLESS_AVAILABLE(plug);
        StartWith(plug.FieldText(), QStringLiteral("2"));
        QTRY_VERIFY_WITH_TIMEOUT(Count(form->BytesReadLabel) > 0, 10000);
        QVERIFY(plug.WaitForExit(std::chrono::seconds(10)));
        QElapsedTimer sinceGone;
        sinceGone.start();
        QTRY_VERIFY_WITH_TIMEOUT(LogHas(QStringLiteral("READ TIMEOUT")), 20000);
        const qint64 timedOutAfter = sinceGone.elapsed();
        QTRY_VERIFY_WITH_TIMEOUT(LogHas(QStringLiteral("0 mismatches")), 10000);
        // The last byte came just before the plug went, and the reader counts from it.
        QVERIFY2(timedOutAfter >= 1500, qPrintable(QString::number(timedOutAfter)));
        Stop();
        QCOMPARE(LogLines(*form).mid(LogLines(*form).size() - 2),
                 (QStringList{"Stopping...", "Done."}));
    }
};

BREM_TEST_MAIN(TestSilentLine)
#include "tst_silentline.moc"
