// Whole tests run from the window, through the virtual loop-back plug.
#include "AppTest.h"
#include "ComThreads.h"
#include "Conversions.h"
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

#include <sys/resource.h>

#include <chrono>
#include <memory>

namespace {

// Adds user and system CPU time of the whole process, both threads included, as seconds;
// microseconds become a fraction, so 2 s and 500000 µs give 2.5.
double ProcessCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Masks to the low byte first, so values just past the byte range wrap: 256 prints "00" and -1
// prints "FF".
QString Hex2(int value) {
    return QString::asprintf("%02X", value & 0xFF);
}

// Builds the exact text of a log mismatch line, received byte first, both as two upper-case hex
// digits.
QString Mismatch(int received, int expected) {
    return QStringLiteral("Mismatch, %1 <> %2").arg(Hex2(received), Hex2(expected));
}

// The mismatch lines that a plug harming every n-th byte gives, in order: the
// k-th harmed byte is the one the pattern had at position k*n.
QStringList PredictedMismatches(const QString& fault, int n, int harmed) {
    // Worked case for "--drop" with n = 1001: k = 1 gives value (1001 - 1) % 256 = 232, and the
    // reader, expecting E8, gets the next byte, so the line is "Mismatch, E9 <> E8".
    QStringList lines;
    for (int k = 1; k <= harmed; ++k) {
        // The byte at 1-based pattern position p is (p - 1) % 256; value + 1 may reach 256, which
        // Hex2 prints as "00".
        const int value = (k * n - 1) % 256;
        if (fault == QLatin1String("--drop")) {
            lines << Mismatch(value + 1, value);
        } else if (fault == QLatin1String("--corrupt")) {
            // A corrupted byte gives two lines: the inverted byte against the expected one, then
            // the next true byte against the successor of the inverted byte, because the reader
            // follows whatever byte it last received.
            lines << Mismatch(value ^ 0xFF, value) << Mismatch(value + 1, (value ^ 0xFF) + 1);
        } else {
            // A doubled byte arrives again where its successor was expected.
            lines << Mismatch(value, value + 1);
        }
    }
    // For "--corrupt" the list holds two lines per harmed byte, so callers compare only a prefix
    // of the length actually logged.
    return lines;
}

} // namespace

// Each test drives a fresh main window against a loop-back plug and checks the log, the counters
// and their tooltips, and the globals ComHandle, ReadThread and WriteThread that the window's test
// run shares with its workers.
class TestLoopback : public QObject {
    Q_OBJECT

    std::unique_ptr<TMainForm> form;

    // Defaults are a 2.4 s read time-out and 115200 baud; StartTest takes baud before time-out,
    // unlike this helper.
    void StartWith(const std::string& device, const QString& timeout = QStringLiteral("2.4"),
                   const QString& baud = QStringLiteral("115200")) {
        StartTest(*form, QString::fromStdString(device), baud, timeout);
    }

    // The tests read the log straight after this click, so they rely on Stop having written its
    // closing lines by the time the click returns.
    void Stop() { QTest::mouseClick(form->StopButton, Qt::LeftButton); }

    // Matches a whole log line exactly, not a part of one.
    bool LogHas(const QString& line) const { return LogLines(*form).contains(line); }

private slots:
    // Every test gets its own window, so log, counters and fields start empty.
    void init() { form = ShowNewWindow(); }
    // Destroying the window must leave the port closed and both worker pointers cleared, whatever
    // state the test left it in.
    void cleanup() {
        form.reset();
        QVERIFY(ComHandle == INVALID_HANDLE_VALUE);
        QVERIFY(!ReadThread && !WriteThread);
    }

    void aCleanLoopGivesTheTypicalLog() {
        LoopPlug plug;
        StartWith(plug.Device());
        QVERIFY(ComHandle != INVALID_HANDLE_VALUE);
        // Waiting for more than 100000 bytes read proves the loop carries data before the writer's
        // total is looked at.
        QTRY_VERIFY_WITH_TIMEOUT(Count(form->BytesReadLabel) > 100000, 20000);
        const long long firstWritten = Count(form->BytesWrittenLabel);
        // The writer's total is expected to be a multiple of 256 at any moment it is read, checked
        // here and again after it has grown.
        QCOMPARE(firstWritten % 256, 0);
        QTRY_VERIFY_WITH_TIMEOUT(Count(form->BytesWrittenLabel) > firstWritten, 10000);
        QCOMPARE(Count(form->BytesWrittenLabel) % 256, 0);

        // Start pressed while a test runs must add nothing: the log still reaches only the three
        // lines of the running test.
        QTest::mouseClick(form->StartButton, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(LogLines(*form).size(), 3, 10000);

        Stop();
        QStringList lines = LogLines(*form);
        // A read time-out line is tolerated here and removed before the lines are counted.
        lines.removeAll(QStringLiteral("READ TIMEOUT"));
        QCOMPARE(lines.size(), 6);
        QCOMPARE(lines[0], QString());
        // Reader and writer log their first lines from their own threads, so their order is not
        // fixed and is compared as a set.
        QCOMPARE(QSet<QString>(lines.begin() + 1, lines.begin() + 3),
                 (QSet<QString>{"Reading...", "Writing..."}));
        QCOMPARE(lines.mid(3), (QStringList{"Stopping...", "0 mismatches", "Done."}));
        // Only written bytes can come back through the loop, so the read total never exceeds the
        // written one.
        QVERIFY(Count(form->BytesReadLabel) <= Count(form->BytesWrittenLabel));

        // Idle now: a second Stop does nothing, and the counters keep their totals.
        const QString log = form->LogMemo->toPlainText();
        // Both counter texts are joined so that one comparison covers both after the second Stop.
        const QString counters = form->BytesWrittenLabel->text() + form->BytesReadLabel->text();
        Stop();
        QCOMPARE(form->LogMemo->toPlainText(), log);
        QCOMPARE(form->BytesWrittenLabel->text() + form->BytesReadLabel->text(), counters);
    }

    // Each row names the plug's fault flag and how many bytes apart the harmed bytes lie.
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
        // The plug harms every n-th byte it passes on, and reports its own counts when stopped.
        LoopPlug plug({fault.toStdString(), std::to_string(every)});
        StartWith(plug.Device());
        // More than 20 * every bytes read means at least about twenty harmed bytes have reached
        // the reader.
        QTRY_VERIFY_WITH_TIMEOUT(Count(form->BytesReadLabel) > 20 * every, 20000);
        Stop();

        // The reader cannot have seen more harmed bytes than the plug received.
        const std::optional<PlugCounts> counts = plug.Stop();
        QVERIFY(counts.has_value());
        const QStringList mismatches = LogLines(*form).filter(QStringLiteral("Mismatch, "));
        // Worked case: 25000 bytes received with every = 1001 gives 25000 / 1001 + 1 = 25 harmed
        // bytes at most.
        const int harmed = static_cast<int>(counts->received / every) + 1;
        const QStringList predicted = PredictedMismatches(fault, every, harmed);
        QVERIFY(mismatches.size() >= 10);
        // The logged lines must be exactly the first part of the prediction, in order, with none
        // skipped or added.
        QCOMPARE(mismatches, predicted.mid(0, mismatches.size()));
        // The closing summary must count the same mismatches as the lines logged.
        QVERIFY(LogHas(QStringLiteral("%1 mismatches").arg(mismatches.size())));
    }

    // Resting the mouse on a counter shows the running test's figures, kept up to date while
    // they show, and once the test has ended its figures as they stood.
    void theCountersShowTheRunningTestsFigures() {
        // One dropped byte in every 1001, so mismatches keep arriving while the tooltip shows.
        constexpr int Every = 1001;
        LoopPlug plug({"--drop", std::to_string(Every)});
        StartWith(plug.Device());
        QTRY_VERIFY_WITH_TIMEOUT(Count(form->BytesReadLabel) > 20 * Every, 20000);
        // Multiline mode anchors ^ and $ at each line of the tooltip, so one line is matched
        // wherever it sits.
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
        // The count taken from the first tooltip is the baseline the live tooltip must later
        // exceed.
        const long long seen = mismatches.match(running).captured(1).toLongLong();
        QVERIFY2(seen > 0, qPrintable(running));
        // QToolTip::text() reads the tooltip as it shows now, so a larger count proves it is
        // updated while open.
        QTRY_VERIFY_WITH_TIMEOUT(mismatches.match(QToolTip::text()).captured(1).toLongLong() > seen,
                                 10000);
        Stop();

        const std::optional<PlugCounts> counts = plug.Stop();
        QVERIFY(counts.has_value());
        // After Stop the tooltip says "Ran for" instead of "Running for", and keeps the totals as
        // they stood.
        const QString ended =
            TooltipAt(form->BytesWrittenLabel, form->BytesWrittenLabel->rect().center());
        QVERIFY2(ended.startsWith(QStringLiteral("Ran for 0:00:")), qPrintable(ended));
        const QStringList lines = LogLines(*form);
        const QStringList logged = lines.filter(QStringLiteral("Mismatch, "));
        const long long total = mismatches.match(ended).captured(1).toLongLong();
        QCOMPARE(total, logged.size());
        QVERIFY(LogHas(QStringLiteral("%1 mismatches").arg(total)));
        // Each dropped byte is one mismatch, and the reader saw no more than the plug dropped.
        QVERIFY(total >= 20 && total <= static_cast<long long>(counts->received / Every) + 1);
        // The block number is the index of the first mismatch line among the log lines, so its
        // stored line time can be read.
        const QTextBlock first = form->LogMemo->document()->findBlockByNumber(
            static_cast<int>(lines.indexOf(logged.front())));
        // Takes the 19 characters after "the first at ", the length of a "yyyy-MM-dd HH:mm:ss"
        // time.
        const QString firstAt = ended.section(QStringLiteral("the first at "), 1).left(19);
        // The tooltip's time of the first mismatch may lie up to one second after the log line's
        // own time, never before it.
        const qint64 apart = QDateTime::fromString(firstAt, QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                                 .toSecsSinceEpoch() -
                             LineTimeOf(first);
        QVERIFY2(apart >= 0 && apart <= 1, qPrintable(ended));
    }

    // With a silent plug and a 0.5 s time-out, the time-out must come after at least 500 ms and
    // well within 5 s.
    void aSilentLineTimesOut() {
        LoopPlug plug({"--silent"});
        QElapsedTimer clock;
        clock.start();
        StartWith(plug.Device(), QStringLiteral("0.5"));
        QTRY_VERIFY_WITH_TIMEOUT(LogHas(QStringLiteral("0 mismatches")), 10000);
        const qint64 elapsed = clock.elapsed();
        QVERIFY2(elapsed >= 500, qPrintable(QString::number(elapsed)));
        QVERIFY2(elapsed < 5000, qPrintable(QString::number(elapsed)));
        QVERIFY(LogHas(QStringLiteral("READ TIMEOUT")));
        // Nothing ever came back, so the read counter stays blank rather than showing zero.
        QCOMPARE(form->BytesReadLabel->text(), QString());
        // The counters' figures say when the reader gave up, with the log line's time.
        const QStringList log = LogLines(*form);
        const QString timeout =
            TooltipAt(form->BytesWrittenLabel, form->BytesWrittenLabel->rect().center());
        // The time-out's log line carries its own time, which the tooltip must repeat.
        const TLineTime logged = LineTimeOf(form->LogMemo->document()->findBlockByNumber(
            static_cast<int>(log.indexOf(QStringLiteral("READ TIMEOUT")))));
        // The shown time may equal the log line's or lie one second before it; "after 0:00:0"
        // requires the wait to have lasted under ten seconds.
        QVERIFY2(
            timeout.contains(
                QStringLiteral("Read time-out at %1, after 0:00:0").arg(ShownTime(logged))) ||
                timeout.contains(
                    QStringLiteral("Read time-out at %1, after 0:00:0").arg(ShownTime(logged - 1))),
            qPrintable(timeout));

        // The test stays running until Stop, which now waits for the writer only.
        QTest::mouseClick(form->StartButton, Qt::LeftButton);
        // After a time-out the log already holds its summary, so Stop adds only its own two lines,
        // and the earlier Start added no blank line of a new run.
        Stop();
        QCOMPARE(LogLines(*form).mid(LogLines(*form).size() - 2),
                 (QStringList{"Stopping...", "Done."}));
        QCOMPARE(LogLines(*form).count(QString()), 1);
    }

    void stopEndsAWriteThatTheLineHoldsBack() {
        // The plug stops taking bytes at once, so the writer's output fills the buffers and its
        // write blocks; the 60 s time-out keeps a read time-out out of the way.
        LoopPlug plug({"--stall-after", "0"});
        StartWith(plug.Device(), QStringLiteral("60"));
        QTRY_VERIFY_WITH_TIMEOUT(Count(form->BytesWrittenLabel) > 0, 10000);
        // Once the buffers are full the writer's total stops moving.
        long long before = -1;
        QTRY_VERIFY_WITH_TIMEOUT(std::exchange(before, Count(form->BytesWrittenLabel)) == before,
                                 10000);
        // Stop must end the blocked write within a second instead of waiting for the line.
        QElapsedTimer clock;
        clock.start();
        Stop();
        QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(LogLines(*form).back(), QStringLiteral("Done."));
    }

    // The failed reads of a vanished adapter are no silence: the time-out runs on the clock,
    // and the workers wait between tries instead of hammering the dead port until Stop.
    void aVanishingPortTimesOutOnTimeAndCostsNothing() {
        // The plug vanishes after half a second; with a 2 s time-out, failed reads on the dead
        // port must not count as data nor end the wait early.
        LoopPlug plug({"--vanish-after", "0.5"});
        StartWith(plug.Device(), QStringLiteral("2"));
        QTRY_VERIFY_WITH_TIMEOUT(Count(form->BytesReadLabel) > 0, 10000);
        // The clock for the time-out and the CPU measure starts only once the plug process has
        // exited.
        QVERIFY(plug.WaitForExit(std::chrono::seconds(10)));
        QElapsedTimer sinceGone;
        sinceGone.start();
        const double cpuBefore = ProcessCpuSeconds();
        QTRY_VERIFY_WITH_TIMEOUT(LogHas(QStringLiteral("READ TIMEOUT")), 20000);
        const qint64 timedOutAfter = sinceGone.elapsed();
        QTRY_VERIFY_WITH_TIMEOUT(LogHas(QStringLiteral("0 mismatches")), 10000);
        // The last byte came just before the plug went, and the reader counts from it.
        QVERIFY2(timedOutAfter >= 1500, qPrintable(QString::number(timedOutAfter)));
        // CPU seconds spent per wall second since the plug went must stay under 5% of one core
        // while the workers retry.
        const double share = (ProcessCpuSeconds() - cpuBefore) / (sinceGone.elapsed() / 1000.0);
        QVERIFY2(share < 0.05, qPrintable(QStringLiteral("%1 of a core").arg(share)));
        Stop();
        QCOMPARE(LogLines(*form).mid(LogLines(*form).size() - 2),
                 (QStringList{"Stopping...", "Done."}));
    }

    // A Stop on a clean line ends the reader in a read that its close cuts short: that is no
    // silence on the line.
    void quickStartsAndStopsNeverTimeOut() {
        // Fifty quick start and stop cycles on one clean plug, each of which must end without a
        // read time-out.
        LoopPlug plug;
        for (int i = 0; i < 50; ++i) {
            StartWith(plug.Device());
            QVERIFY(ComHandle != INVALID_HANDLE_VALUE);
            Stop();
        }
        QCOMPARE(LogLines(*form).count(QStringLiteral("Done.")), 50);
        QVERIFY(!LogHas(QStringLiteral("READ TIMEOUT")));
    }

    // A second test's counters must start blank and count only its own bytes.
    void aNewTestsCountersAreItsOwn() {
        {
            LoopPlug clean;
            StartWith(clean.Device());
            QTRY_VERIFY_WITH_TIMEOUT(Count(form->BytesReadLabel) > 0, 10000);
            Stop();
        }
        // The clean test left a read total on the label, which the next start must clear.
        QVERIFY(!form->BytesReadLabel->text().isEmpty());
        LoopPlug silent({"--silent"});
        StartWith(silent.Device(), QStringLiteral("60"));
        // The labels are blank straight after Start, before the new test's workers report
        // anything.
        QCOMPARE(form->BytesWrittenLabel->text(), QString());
        QCOMPARE(form->BytesReadLabel->text(), QString());
        QTRY_VERIFY_WITH_TIMEOUT(Count(form->BytesWrittenLabel) > 0, 10000);
        Stop();
        QCOMPARE(form->BytesReadLabel->text(), QString());
    }

    // Echo of the last test still on its way must not count as the next test's first bytes.
    void backToBackTestsOnASlowLineStartClean() {
        // The plug runs at a real line speed, so echo of a stopped test can still be in transit
        // when the next one starts.
        LoopPlug plug({"--baud", "115200"});
        for (int i = 0; i < 50; ++i) {
            StartWith(plug.Device());
            QTRY_VERIFY_WITH_TIMEOUT(Count(form->BytesReadLabel) > 1000, 10000);
            Stop();
        }
        // Each of the fifty runs must report no mismatch, so no stale echo was taken for the next
        // run's bytes.
        QCOMPARE(LogLines(*form).count(QStringLiteral("0 mismatches")), 50);
        QCOMPARE(LogLines(*form).filter(QStringLiteral("Mismatch")), QStringList());
    }

    // A line cannot run at 0 baud or below; the test runs all the same, at the speed the port
    // keeps, and says so.
    void aRateThePortDidNotTakeIsSaid_data() {
        // "asked" is the rate as the log line reports it; 0xEE6B2800 is 4000000000, which as a
        // 32-bit signed value is 4000000000 - 4294967296 = -294967296.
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
        StartWith(plug.Device(), QStringLiteral("2.4"), baud);
        QVERIFY(ComHandle != INVALID_HANDLE_VALUE);
        const QRegularExpression line(QStringLiteral("^Baud rate %1 not taken: the port runs at "
                                                     "[1-9][0-9]* baud\\.$")
                                          .arg(asked));
        // The refusal is the second log line, straight after the blank line that opens each run.
        QVERIFY2(line.match(LogLines(*form).value(1)).hasMatch(),
                 qPrintable(LogLines(*form).join(QLatin1Char('|'))));
        QTRY_VERIFY_WITH_TIMEOUT(Count(form->BytesReadLabel) > 1000, 10000);
        Stop();
        QVERIFY(LogHas(QStringLiteral("0 mismatches")));
    }

    // Rows cover bad port, baud and time-out fields; with several bad fields only the first one's
    // error shows.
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
        // A marker value that a refused start must leave untouched.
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
        // The refused start changed neither the read time-out, nor the log, nor the port.
        QCOMPARE(ReadTimeoutTicks.load(), 12345);
        QVERIFY(ComHandle == INVALID_HANDLE_VALUE);
    }

    // The time-out parses as a number but lies beyond the range the message gives, so it is
    // refused with that range.
    void aTimeoutOutOfRangeIsRefused() {
        SeenBox box;
        AnswerNextMessageBox(&box);
        StartWith("5", QStringLiteral("1e300"));
        QCOMPARE(box.text,
                 QStringLiteral("'1e300' is out of range for a read time-out: it must lie "
                                "between -214748364.8 and 214748364.7 seconds."));
        QVERIFY(form->LogMemo->toPlainText().isEmpty());
    }

    // Port numbers may be decimal or hexadecimal with $, x, X, 0x or 0X, and a bare number is
    // opened as a COM port of that number; "$c" and "0XC" both give COM12.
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
        QTest::newRow("device path") << "/dev/no-such-port"
                                     << "Failed to open /dev/no-such-port.";
        // Control characters are shown escaped, so a port name cannot put a line such as "Done."
        // of its own into the log.
        QTest::newRow("device path with line breaks") << "/dev/x\nDone.\r\n"
                                                      << "Failed to open /dev/x\\nDone.\\r\\n.";
        QTest::newRow("device path with other control characters")
            << QStringLiteral("/dev/x\t\x1b[2J\u2029\u0085y")
            << "Failed to open /dev/x\\t\\x1b[2J\\u2029\\x85y.";
    }
    // Two Start clicks give two failed runs, each opening with its blank line, and the port is
    // left closed.
    void aPortThatWillNotOpenIsLogged() {
        QFETCH(QString, port);
        QFETCH(QString, line);
        form->PortEdit->setText(port);
        QTest::mouseClick(form->StartButton, Qt::LeftButton);
        QTest::mouseClick(form->StartButton, Qt::LeftButton);
        QCOMPARE(LogLines(*form), (QStringList{"", line, "", line}));
        QVERIFY(ComHandle == INVALID_HANDLE_VALUE);
    }

    // With the second argument false, only numbers are taken and a path throws EConvertError; with
    // it true, a device path is kept as it is.
    void windowsTakesNumbersOnlyInTheComField() {
        try {
            ReadPortField("/tmp/x", false);
            QFAIL("a path was taken");
        } catch (const EConvertError& error) {
            QCOMPARE(QString::fromUtf8(error.what()),
                     QStringLiteral("'/tmp/x' is not a valid integer value"));
        }
        QCOMPARE(ReadPortField("$c", false).number, 12);
        QCOMPARE(ReadPortField("/dev/ttyUSB0", true).device, "/dev/ttyUSB0");
    }

    // A Stop queued while Stop runs is handled inside it, giving a nested "Stopping..." and a
    // second "Done.".
    void aStopQueuedDuringStopRunsInsideIt() {
        LoopPlug plug;
        StartWith(plug.Device());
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

    // A worker may be destroyed before its thread has even begun its body.
    void aWorkerDestroyedAsItStartsStillEnds() {
        // Three hundred reader and writer pairs are launched and destroyed at once, each before
        // its thread may have started its body.
        for (int i = 0; i < 300; ++i) {
            auto reader = std::make_unique<TReadThread>();
            auto writer = std::make_unique<TWriteThread>();
            reader->Launch();
            writer->Launch();
            reader.reset();
            writer.reset();
        }
        // Delivers whatever the workers posted before they ended; this must not reach destroyed
        // objects.
        QCoreApplication::sendPostedEvents();
    }

    // Closing the window must end the running test before close returns, free both workers and
    // close the port.
    void closingTheWindowEndsTheTestAndFreesThePort() {
        LoopPlug plug;
        StartWith(plug.Device());
        QTRY_VERIFY_WITH_TIMEOUT(Count(form->BytesReadLabel) > 0, 10000);
        form->close();
        QVERIFY(!ReadThread && !WriteThread);
        QVERIFY(ComHandle == INVALID_HANDLE_VALUE);
        QCOMPARE(LogLines(*form).back(), QStringLiteral("Done."));
        // Opening the same device again succeeds only if the closed window let the port go.
        const PortHandle again = OpenComDevice(plug.Device(), 115200, 100);
        QVERIFY(again != INVALID_HANDLE_VALUE);
        QVERIFY(CloseComPort(again));
    }
};

BREM_TEST_MAIN(TestLoopback)
#include "tst_loopback.moc"
