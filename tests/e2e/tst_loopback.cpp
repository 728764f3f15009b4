// Whole tests run from the window through the virtual loop-back plug, on a clean line and on
// lines that lose, corrupt or double bytes or whole blocks: the log, the counters and their
// figures.
#include "LineTimes.h"
#include "LoopPlug.h"
#include "LoopbackTest.h"

#include <QDateTime>
#include <QLabel>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextDocument>
#include <QToolTip>

#include <optional>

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

// The totals line that a test whose plug received `received` and sent back `sent` ends with.
QString TotalsLine(const PlugCounts& counts) {
    if (counts.received > counts.sent)
        return QStringLiteral("%1 bytes written never came back.")
            .arg(counts.received - counts.sent);
    return QStringLiteral("%1 more bytes came back than were written.")
        .arg(counts.sent - counts.received);
}

} // namespace

class TestLoopback : public LoopbackTest {
    Q_OBJECT

private slots:
    void init() { OpenWindow(); }
    void cleanup() { CloseWindow(); }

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
    void theCountersShowTheRunsFigures() {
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
};

BREM_TEST_MAIN(TestLoopback)
#include "tst_loopback.moc"
