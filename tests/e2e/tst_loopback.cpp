// Whole tests run from the window, through the virtual loop-back plug.
#include "AppTest.h"
#include "ComThreads.h"
#include "LineTimes.h"
#include "LoopPlug.h"
#include "MainUnit.h"
#include "SerBlocking.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTextBlock>
#include <QTimer>
#include <QToolTip>

#include <algorithm>
#include <chrono>
#include <memory>

namespace {

QString Hex2(int value) {
    return QString::asprintf("%02X", value & 0xFF);
}

QString Mismatch(int received, int expected) {
    return QStringLiteral("Mismatch, %1 <> %2").arg(Hex2(received), Hex2(expected));
}

// The mismatch lines that a plug harming every n-th byte gives, in order: the
// k-th harmed byte is the one the pattern had at position k*n.
QStringList PredictedMismatches(const QString& fault, int n, int harmed) {
    QStringList lines;
    for (int k = 1; k <= harmed; ++k) {
        const int value = (k * n - 1) % 256;
        if (fault == QLatin1String("--drop")) {
            lines << Mismatch(value + 1, value);
        } else if (fault == QLatin1String("--corrupt")) {
            lines << Mismatch(value ^ 0xFF, value) << Mismatch(value + 1, (value ^ 0xFF) + 1);
        } else {
            lines << Mismatch(value, value + 1);
        }
    }
    return lines;
}

// The lines a test on a clean line may log, in some order.
bool OnlyCleanLines(const QStringList& lines) {
    const QSet<QString> clean{QString(),
                              QStringLiteral("Reading..."),
                              QStringLiteral("Writing..."),
                              QStringLiteral("Stopping..."),
                              QStringLiteral("0 mismatches"),
                              QStringLiteral("Done.")};
    return std::all_of(lines.begin(), lines.end(),
                       [&clean](const QString& line) { return clean.contains(line); });
}

// The totals line that a test whose plug received `received` and sent back `sent` ends with.
QString TotalsLine(const PlugCounts& counts) {
    if (counts.received > counts.sent)
        return QStringLiteral("%1 bytes written never came back.")
            .arg(counts.received - counts.sent);
    return QStringLiteral("%1 more bytes came back than were written.")
        .arg(counts.sent - counts.received);
}

} // namespace

class TestLoopback : public QObject {
    Q_OBJECT

    std::unique_ptr<TMainForm> form;

    void StartWith(const std::string& device, const QString& timeout = QStringLiteral("2.4"),
                   const QString& baud = QStringLiteral("115200")) {
        StartTest(*form, QString::fromStdString(device), baud, timeout);
    }

    void Stop() { QTest::mouseClick(form->StopButton, Qt::LeftButton); }

    bool LogHas(const QString& line) const { return LogLines(*form).contains(line); }

private slots:
    void init() { form = ShowNewWindow(); }
    void cleanup() {
        form.reset();
        QVERIFY(ComHandle == INVALID_HANDLE_VALUE);
        QVERIFY(!ReadThread && !WriteThread);
    }

    void aCleanLoopGivesTheTypicalLog() {
        LoopPlug plug;
        SKIP_UNLESS_AVAILABLE(plug);
        StartWith(plug.FieldText());
        QVERIFY(ComHandle != INVALID_HANDLE_VALUE);
        QTRY_VERIFY_WITH_TIMEOUT(Count(form->BytesReadLabel) > 100000, 20000);
        const long long firstWritten = Count(form->BytesWrittenLabel);
        QCOMPARE(firstWritten % 256, 0);
        QTRY_VERIFY_WITH_TIMEOUT(Count(form->BytesWrittenLabel) > firstWritten, 10000);
        QCOMPARE(Count(form->BytesWrittenLabel) % 256, 0);

        QTest::mouseClick(form->StartButton, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(LogLines(*form).size(), 3, 10000);

        Stop();
        QStringList lines = LogLines(*form);
        lines.removeAll(QStringLiteral("READ TIMEOUT"));
        QCOMPARE(lines.size(), 6);
        QCOMPARE(lines[0], QString());
        QCOMPARE(QSet<QString>(lines.begin() + 1, lines.begin() + 3),
                 (QSet<QString>{"Reading...", "Writing..."}));
        QCOMPARE(lines.mid(3), (QStringList{"Stopping...", "0 mismatches", "Done."}));
        QVERIFY(Count(form->BytesReadLabel) <= Count(form->BytesWrittenLabel));

        // Idle now: a second Stop does nothing, and the counters keep their totals.
        const QString log = form->LogMemo->toPlainText();
        const QString counters = form->BytesWrittenLabel->text() + form->BytesReadLabel->text();
        Stop();
        QCOMPARE(form->LogMemo->toPlainText(), log);
        QCOMPARE(form->BytesWrittenLabel->text() + form->BytesReadLabel->text(), counters);
    }

    void aFaultyLineGivesItsMismatches_data() {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<int>("every");
        QTest::newRow("lost bytes") << "--drop" << 1001;
        QTest::newRow("corrupted bytes") << "--corrupt" << 777;
        QTest::newRow("doubled bytes") << "--duplicate" << 1500;
    }
    void aFaultyLineGivesItsMismatches() {
        QFETCH(QString, fault);
        QFETCH(int, every);
        LoopPlug plug({fault.toStdString(), std::to_string(every)});
        SKIP_UNLESS_AVAILABLE(plug);
        StartWith(plug.FieldText());
        QTRY_VERIFY_WITH_TIMEOUT(Count(form->BytesReadLabel) > 20 * every, 20000);
        Stop();

        // The reader cannot have seen more harmed bytes than the plug received, nor than were
        // written (under Wine the harness owns the plug, and only the tool's total is known).
        const std::optional<PlugCounts> counts = plug.Stop();
        const auto received =
            counts ? static_cast<long long>(counts->received) : Count(form->BytesWrittenLabel);
        const QStringList mismatches = LogLines(*form).filter(QStringLiteral("Mismatch, "));
        const int harmed = static_cast<int>(received / every) + 1;
        const QStringList predicted = PredictedMismatches(fault, every, harmed);
        QVERIFY(mismatches.size() >= 10);
        QCOMPARE(mismatches, predicted.mid(0, mismatches.size()));
        QVERIFY(LogHas(QStringLiteral("%1 mismatches").arg(mismatches.size())));
    }

    // Whole blocks lost or doubled break no sequence; the totals say how many bytes went, to the
    // byte the plug reports, and the counters agree.
    void everyByteIsAccountedFor_data() {
        QTest::addColumn<QStringList>("fault");
        QTest::addColumn<bool>("sequenceBroken");
        QTest::newRow("a block of 256 lost every 64 KiB")
            << QStringList{"--drop-block", "256/65536"} << false;
        QTest::newRow("a 512-byte packet lost every 128 KiB")
            << QStringList{"--drop-block", "512/131072"} << false;
        QTest::newRow("a block of 256 doubled every 64 KiB")
            << QStringList{"--duplicate-block", "256/65536"} << false;
        QTest::newRow("every second block lost") << QStringList{"--drop-block", "256/512"} << false;
        QTest::newRow("single bytes lost") << QStringList{"--drop", "1001"} << true;
    }
    void everyByteIsAccountedFor() {
        QFETCH(QStringList, fault);
        QFETCH(bool, sequenceBroken);
        LoopPlug plug({fault[0].toStdString(), fault[1].toStdString()});
        SKIP_UNLESS_AVAILABLE(plug);
        StartWith(plug.FieldText());
        QTRY_VERIFY_WITH_TIMEOUT(Count(form->BytesReadLabel) > 600000, 20000);
        Stop();
        const PlugCounts shown{static_cast<std::uint64_t>(Count(form->BytesWrittenLabel)),
                               static_cast<std::uint64_t>(Count(form->BytesReadLabel))};
        // The counters agree with the plug's own totals; under Wine the harness owns the plug,
        // and only the tool's totals are known.
        const PlugCounts counts = plug.Stop().value_or(shown);
        QCOMPARE(shown.received, counts.received);
        QCOMPARE(shown.sent, counts.sent);
        QVERIFY(counts.received != counts.sent);
        const QStringList lines = LogLines(*form);
        QCOMPARE(lines.back(), QStringLiteral("Done."));
        QCOMPARE(lines[lines.size() - 2], TotalsLine(counts));
        const qsizetype mismatches = lines.filter(QStringLiteral("Mismatch, ")).size();
        QCOMPARE(lines[lines.size() - 3], QStringLiteral("%1 mismatches").arg(mismatches));
        if (sequenceBroken)
            QCOMPARE(qint64(mismatches), qint64(counts.received - counts.sent));
        else
            QCOMPARE(mismatches, 0);
    }

    // Resting the mouse on a counter shows the running test's figures, kept up to date while
    // they show, and once the test has ended its figures as they stood.
    void theCountersShowTheRunningTestsFigures() {
        constexpr int Every = 1001;
        LoopPlug plug({"--drop", std::to_string(Every)});
        SKIP_UNLESS_AVAILABLE(plug);
        StartWith(plug.FieldText());
        QTRY_VERIFY_WITH_TIMEOUT(Count(form->BytesReadLabel) > 20 * Every, 20000);
        const QRegularExpression rates(
            QStringLiteral("^Written (\\d+) bytes/s, read (\\d+) bytes/s over the last 5 s$"),
            QRegularExpression::MultilineOption);
        const QRegularExpression mismatches(QStringLiteral("^Mismatches: (\\d+)"),
                                            QRegularExpression::MultilineOption);
        const QString running =
            TooltipAt(form->BytesReadLabel, form->BytesReadLabel->rect().center());
        QVERIFY2(running.startsWith(QStringLiteral("Running for 0:00:")), qPrintable(running));
        const QRegularExpressionMatch rate = rates.match(running);
        QVERIFY2(rate.hasMatch(), qPrintable(running));
        QVERIFY(rate.captured(1).toLongLong() > 0 && rate.captured(2).toLongLong() > 0);
        const long long seen = mismatches.match(running).captured(1).toLongLong();
        QVERIFY2(seen > 0, qPrintable(running));
        QTRY_VERIFY_WITH_TIMEOUT(mismatches.match(QToolTip::text()).captured(1).toLongLong() > seen,
                                 10000);
        Stop();

        // Under Wine the harness owns the plug: the writer's total bounds what it received.
        const std::optional<PlugCounts> counts = plug.Stop();
        const auto received =
            counts ? static_cast<long long>(counts->received) : Count(form->BytesWrittenLabel);
        const QString ended =
            TooltipAt(form->BytesWrittenLabel, form->BytesWrittenLabel->rect().center());
        QVERIFY2(ended.startsWith(QStringLiteral("Ran for 0:00:")), qPrintable(ended));
        const QStringList lines = LogLines(*form);
        const QStringList logged = lines.filter(QStringLiteral("Mismatch, "));
        const long long total = mismatches.match(ended).captured(1).toLongLong();
        QCOMPARE(total, logged.size());
        QVERIFY(LogHas(QStringLiteral("%1 mismatches").arg(total)));
        // Each dropped byte is one mismatch, and the reader saw no more than the plug dropped.
        QVERIFY(total >= 20 && total <= received / Every + 1);
        const QTextBlock first = form->LogMemo->document()->findBlockByNumber(
            static_cast<int>(lines.indexOf(logged.front())));
        const QString firstAt = ended.section(QStringLiteral("the first at "), 1).left(19);
        const qint64 apart = QDateTime::fromString(firstAt, QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                                 .toSecsSinceEpoch() -
                             LineTimeOf(first);
        QVERIFY2(apart >= 0 && apart <= 1, qPrintable(ended));
    }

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
        QCOMPARE(LogLines(*form).count(QStringLiteral("Done.")), 50);
        QVERIFY2(OnlyCleanLines(LogLines(*form)), qPrintable(form->LogMemo->toPlainText()));
    }

    void aNewTestsCountersAreItsOwn() {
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
    void backToBackTestsOnASlowLineStartClean() {
        LoopPlug plug({"--baud", "115200"});
        SKIP_UNLESS_AVAILABLE(plug);
        for (int i = 0; i < 50; ++i) {
            StartWith(plug.FieldText());
            QTRY_VERIFY_WITH_TIMEOUT(Count(form->BytesReadLabel) > 1000, 10000);
            Stop();
        }
        QCOMPARE(LogLines(*form).count(QStringLiteral("0 mismatches")), 50);
        QCOMPARE(LogLines(*form).filter(QStringLiteral("Mismatch")), QStringList());
        // The plug's terminal holds more than a line of this rate returns in the time Stop
        // waits: what is still out is said to be on its way, never lost.
        const QStringList totals = LogLines(*form).filter(QStringLiteral("came back"));
        QVERIFY2(totals.isEmpty(), qPrintable(totals.join(QLatin1Char('|'))));
    }

    // A line cannot run at 0 baud or below; the test runs all the same, at the speed the port
    // keeps, and says so.
    void aRateThePortDidNotTakeIsSaid_data() {
        QTest::addColumn<QString>("baud");
        QTest::addColumn<QString>("asked");
        QTest::newRow("zero") << "0"
                              << "0";
        QTest::newRow("negative") << "-1"
                                  << "-1";
        QTest::newRow("beyond 32 bits signed") << "0xEE6B2800"
                                               << "-294967296";
    }
    void aRateThePortDidNotTakeIsSaid() {
        QFETCH(QString, baud);
        QFETCH(QString, asked);
        LoopPlug plug;
        SKIP_UNLESS_AVAILABLE(plug);
        StartWith(plug.FieldText(), QStringLiteral("2.4"), baud);
        QVERIFY(ComHandle != INVALID_HANDLE_VALUE);
        const QRegularExpression line(QStringLiteral("^Baud rate %1 not taken: the port runs at "
                                                     "[1-9][0-9]* baud\\.$")
                                          .arg(asked));
        QVERIFY2(line.match(LogLines(*form).value(1)).hasMatch(),
                 qPrintable(LogLines(*form).join(QLatin1Char('|'))));
        QTRY_VERIFY_WITH_TIMEOUT(Count(form->BytesReadLabel) > 1000, 10000);
        Stop();
        QVERIFY(LogHas(QStringLiteral("0 mismatches")));
    }

    void aBadFieldShowsItsErrorAndChangesNothing_data() {
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("baud");
        QTest::addColumn<QString>("timeout");
        QTest::addColumn<QString>("message");
        QTest::newRow("port not a number") << "abc"
                                           << "19200"
                                           << "2.4"
                                           << "'abc' is not a valid integer value.";
        QTest::newRow("port with a trailing blank") << "5 "
                                                    << "19200"
                                                    << "2.4"
                                                    << "'5 ' is not a valid integer value.";
        QTest::newRow("hexadecimal with a sign") << "-$C"
                                                 << "19200"
                                                 << "2.4"
                                                 << "'-$C' is not a valid integer value.";
        QTest::newRow("empty baud") << "5"
                                    << ""
                                    << "2.4"
                                    << "'' is not a valid integer value.";
        QTest::newRow("the first bad field only") << "x"
                                                  << "y"
                                                  << "z"
                                                  << "'x' is not a valid integer value.";
        QTest::newRow("comma where the locale has a full stop")
            << "5"
            << "19200"
            << "2,4"
            << "'2,4' is not a valid floating point value.";
    }
    void aBadFieldShowsItsErrorAndChangesNothing() {
        QFETCH(QString, port);
        QFETCH(QString, baud);
        QFETCH(QString, timeout);
        QFETCH(QString, message);
        ReadTimeoutTicks = 12345;
        form->PortEdit->setText(port);
        form->BaudEdit->setText(baud);
        form->TimeoutEdit->setText(timeout);
        SeenBox box;
        AnswerNextMessageBox(&box);
        QTest::mouseClick(form->StartButton, Qt::LeftButton);
        QCOMPARE(box.icon, QMessageBox::Critical);
        QCOMPARE(box.text, message);
        QVERIFY(form->LogMemo->toPlainText().isEmpty());
        QCOMPARE(ReadTimeoutTicks.load(), 12345);
        QVERIFY(ComHandle == INVALID_HANDLE_VALUE);
    }

    void aTimeoutOutOfRangeIsRefused() {
        SeenBox box;
        AnswerNextMessageBox(&box);
        StartWith("5", QStringLiteral("1e300"));
        QCOMPARE(box.text,
                 QStringLiteral("'1e300' is out of range for a read time-out: it must lie "
                                "between -214748364.8 and 214748364.7 seconds."));
        QVERIFY(form->LogMemo->toPlainText().isEmpty());
    }

    void aPortThatWillNotOpenIsLogged_data() {
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("line");
        QTest::newRow("decimal") << "250"
                                 << "Failed to open COM250.";
        QTest::newRow("leading blank") << " 12"
                                       << "Failed to open COM12.";
        QTest::newRow("$") << "$c"
                           << "Failed to open COM12.";
        QTest::newRow("x") << "x0C"
                           << "Failed to open COM12.";
        QTest::newRow("X") << "X0c"
                           << "Failed to open COM12.";
        QTest::newRow("0x") << "0x0C"
                            << "Failed to open COM12.";
        QTest::newRow("0X") << "0XC"
                            << "Failed to open COM12.";
        QTest::newRow("zero") << "0"
                              << "Failed to open COM0.";
        QTest::newRow("negative") << "-1"
                                  << "Failed to open COM-1.";
        // Windows names every port by its number: a path is no number (see the next test).
        if (!DevicePathPorts)
            return;
        QTest::newRow("device path") << "/dev/no-such-port"
                                     << "Failed to open /dev/no-such-port.";
        QTest::newRow("device path with line breaks") << "/dev/x\nDone.\r\n"
                                                      << "Failed to open /dev/x\\nDone.\\r\\n.";
        QTest::newRow("device path with other control characters")
            << QStringLiteral("/dev/x\t\x1b[2J\u2029\u0085y")
            << "Failed to open /dev/x\\t\\x1b[2J\\u2029\\x85y.";
        // A right-to-left override would show the rest of the line, and the full stop, reversed.
        QTest::newRow("device path with format characters")
            << QStringLiteral("/dev/x\u202e.tsoL \u2066y\u200b\U000E0041")
            << "Failed to open /dev/x\\u202e.tsoL \\u2066y\\u200b\\U000e0041.";
    }
    void aPortThatWillNotOpenIsLogged() {
        QFETCH(QString, port);
        QFETCH(QString, line);
        form->PortEdit->setText(port);
        QTest::mouseClick(form->StartButton, Qt::LeftButton);
        QTest::mouseClick(form->StartButton, Qt::LeftButton);
        // Each failure line is followed by one that says why, with the path escaped as typed.
        const QStringList lines = LogLines(*form);
        QCOMPARE(lines.size(), 6);
        QCOMPARE(lines.mid(0, 2), (QStringList{"", line}));
        QCOMPARE(lines.mid(3), lines.mid(0, 3));
        // The reason as each system words it: Windows tells only its error code.
        const QString noDevice =
            DevicePathPorts ? QStringLiteral("No such device: ") : QStringLiteral("Not found: ");
        QVERIFY2(lines[2].startsWith(noDevice), qPrintable(lines[2]));
        QVERIFY(ComHandle == INVALID_HANDLE_VALUE);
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

    void closingTheWindowEndsTheTestAndFreesThePort() {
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

BREM_TEST_MAIN(TestLoopback)
#include "tst_loopback.moc"
