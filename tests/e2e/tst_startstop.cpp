// Tests one after another in one window: quick and back-to-back Starts and Stops, a Stop or a
// Start that comes while Stop runs, Stop in a flood that has filled the log, and the window
// closed during a test.
#include "LogRelay.h"
#include "LoopPlug.h"
#include "LoopbackTest.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QSet>
#include <QTextDocument>

#include <algorithm>
#include <iterator>
#include <vector>

namespace {

// The lines of `lines` that a test on a clean line does not log.
QStringList UncleanLines(const QStringList& lines) {
    const QSet<QString> clean{QString(),
                              QStringLiteral("Reading..."),
                              QStringLiteral("Writing..."),
                              QStringLiteral("Stopping..."),
                              QStringLiteral("0 mismatches"),
                              QStringLiteral("Done.")};
    QStringList unclean;
    std::copy_if(lines.begin(), lines.end(), std::back_inserter(unclean),
                 [&clean](const QString& line) { return !clean.contains(line); });
    return unclean;
}

} // namespace

class TestStartStop : public LoopbackTest {
    Q_OBJECT

private slots:
    void init() { OpenWindow(); }
    void cleanup() { CloseWindow(); }

    // A Stop on a clean line ends the reader in a read that its close cuts short: that is no
    // silence on the line. Every byte comes back before the port closes.
    void quickStartsAndStopsOnACleanLineSayNothingMore_data() {
        QTest::addColumn<QStringList>("plugOptions");
        QTest::addColumn<QString>("baud");
        QTest::newRow("unpaced") << QStringList() << "115200";
        // The plug's terminal holds some 17 KB besides the line: 0.2 s at this rate.
        QTest::newRow("paced") << QStringList{"--baud", "921600"} << "921600";
    }
    void quickStartsAndStopsOnACleanLineSayNothingMore() {
        QFETCH(QStringList, plugOptions);
        QFETCH(QString, baud);
        std::vector<std::string> options;
        for (const QString& option : plugOptions)
            options.push_back(option.toStdString());
        LoopPlug plug(options);
        SKIP_UNLESS_AVAILABLE(plug);
        for (int i = 0; i < 50; ++i) {
            StartWith(plug.FieldText(), QStringLiteral("2.4"), baud);
            QVERIFY(ComHandle != INVALID_HANDLE_VALUE);
            Stop();
        }
        // What a clean line never logs, named with its count first should it come (a list
        // compared to an empty one would name only the sizes), then each test's order.
        const QStringList unclean = UncleanLines(LogLines(*form));
        QVERIFY2(unclean.isEmpty(),
                 qPrintable(QStringLiteral("%1 lines a clean line never logs: %2")
                                .arg(unclean.size())
                                .arg(unclean.join(QLatin1Char('|')))));
        CheckEveryTest(50, {ExpectedLog::Timeout::Never, false});
    }

    void aNewRunsCountersAreItsOwn() {
        {
            LoopPlug clean;
            SKIP_UNLESS_AVAILABLE(clean);
            StartWith(clean.FieldText());
            QTRY_VERIFY_WITH_TIMEOUT(Count(form->BytesReadLabel) > 0, 10000);
            Stop();
        }
        QVERIFY(!form->BytesReadLabel->text().isEmpty());
        LoopPlug silent({"--silent"});
        SKIP_UNLESS_AVAILABLE(silent);
        StartWith(silent.FieldText(), QStringLiteral("60"));
        QCOMPARE(form->BytesWrittenLabel->text(), QString());
        QCOMPARE(form->BytesReadLabel->text(), QString());
        QTRY_VERIFY_WITH_TIMEOUT(Count(form->BytesWrittenLabel) > 0, 10000);
        Stop();
        QCOMPARE(form->BytesReadLabel->text(), QString());
    }

    // Echo of the last test still on its way must not count as the next test's first bytes.
    void backToBackRunsOnASlowLineStartClean() {
        LoopPlug plug({"--baud", "115200"});
        SKIP_UNLESS_AVAILABLE(plug);
        for (int i = 0; i < 50; ++i) {
            StartWith(plug.FieldText());
            QTRY_VERIFY_WITH_TIMEOUT(Count(form->BytesReadLabel) > 1000, 10000);
            Stop();
        }
        // The plug's terminal holds more than a line of this rate returns in the time Stop
        // waits: what is still out may be said to be on its way, never lost.
        CheckEveryTest(50, {ExpectedLog::Timeout::Maybe, false});
    }

    void aStopQueuedDuringStopRunsInsideIt() {
        LoopPlug plug;
        SKIP_UNLESS_AVAILABLE(plug);
        StartWith(plug.FieldText());
        QTRY_VERIFY_WITH_TIMEOUT(Count(form->BytesReadLabel) > 0, 10000);
        // Lines still queued at Stop come after its "Stopping...": wait for the workers' first.
        QTRY_VERIFY_WITH_TIMEOUT(LogLines(*form).size() == 3, 10000);
        QMetaObject::invokeMethod(form->StopButton, &QPushButton::click, Qt::QueuedConnection);
        Stop();
        QStringList lines = LogLines(*form);
        lines.removeAll(QStringLiteral("READ TIMEOUT"));
        QCOMPARE(lines.mid(3),
                 (QStringList{"Stopping...", "Stopping...", "0 mismatches", "Done.", "Done."}));
    }

    // In a flood that has filled the log, Stop's own line stands in it once, after the lines
    // queued before the click: none of those push it out, and only what the reader takes from
    // then on, its tally and the end follow it.
    void stopIsLoggedInAFloodThatFilledTheLog() {
        LoopPlug plug({"--corrupt", "1"});
        SKIP_UNLESS_AVAILABLE(plug);
        StartWith(plug.FieldText(), QStringLiteral("2.4"), QStringLiteral("921600"));
        const QTextDocument& doc = *form->LogMemo->document();
        QTRY_VERIFY_WITH_TIMEOUT(doc.blockCount() > int(kMaxLogLines), 60000);
        Stop();
        const QStringList lines = LogLines(*form);
        QCOMPARE(lines.count(QStringLiteral("Stopping...")), 1);
        const qsizetype stopping = lines.indexOf(QStringLiteral("Stopping..."));
        QVERIFY2(stopping > qsizetype(kLogHeadLines), qPrintable(QString::number(stopping)));
        static const QRegularExpression after(
            QStringLiteral("^(Mismatch, [0-9A-F]{2} <> [0-9A-F]{2}|READ TIMEOUT|\\d+ mismatches|"
                           "\\d+ bytes written .*|\\d+ more bytes .*|Done\\.)$"));
        for (qsizetype i = stopping + 1; i < lines.size(); ++i)
            QVERIFY2(after.match(lines[i]).hasMatch(), qPrintable(lines[i]));
        QCOMPARE(lines.back(), QStringLiteral("Done."));
    }

    // A Start handled while Stop delivers the ended test's last messages begins a test of its
    // own: the totals those messages carry are not its own.
    void aStartInsideStopShowsItsOwnCounters() {
        LoopPlug clean;
        SKIP_UNLESS_AVAILABLE(clean);
        LoopPlug stalled({"--stall-after", "0"});
        SKIP_UNLESS_AVAILABLE(stalled);
        StartWith(clean.FieldText(), QStringLiteral("60"));
        QTRY_VERIFY_WITH_TIMEOUT(Count(form->BytesReadLabel) > 1000000, 20000);
        const long long written = Count(form->BytesWrittenLabel);
        // Posted while Stop handles its first messages, so it runs among the second.
        QMetaObject::invokeMethod(
            form.get(),
            [this, &stalled] {
                form->PortEdit->setText(QString::fromStdString(stalled.Device()));
                QMetaObject::invokeMethod(form->StartButton, &QPushButton::click,
                                          Qt::QueuedConnection);
            },
            Qt::QueuedConnection);
        Stop();
        QVERIFY(ComHandle != INVALID_HANDLE_VALUE);
        QCOMPARE(form->BytesReadLabel->text(), QString());
        QVERIFY(Count(form->BytesWrittenLabel) < written);
        Stop();
        QCOMPARE(form->BytesReadLabel->text(), QString());
    }

    void closingTheWindowEndsTheRunAndFreesThePort() {
        LoopPlug plug;
        SKIP_UNLESS_AVAILABLE(plug);
        StartWith(plug.FieldText());
        QTRY_VERIFY_WITH_TIMEOUT(Count(form->BytesReadLabel) > 0, 10000);
        form->close();
        QVERIFY(!ReadThread && !WriteThread);
        QVERIFY(ComHandle == INVALID_HANDLE_VALUE);
        QCOMPARE(LogLines(*form).back(), QStringLiteral("Done."));
        const PortHandle again = OpenComDevice(plug.Device(), 115200, 100);
        QVERIFY(again != INVALID_HANDLE_VALUE);
        QVERIFY(CloseComPort(again));
    }
};

BREM_TEST_MAIN(TestStartStop)
#include "tst_startstop.moc"
