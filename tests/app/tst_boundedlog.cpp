// Tests of the bounded log: each line on a line of its own, the head and the newest lines kept,
// and the one marker between them, wherever the user's edits have moved it.
#include "AppTest.h"
#include "BoundedLog.h"
#include "LineTimes.h"
#include "LogRelay.h"
#include "MainUnit.h"

#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QStringList>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>

#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace {

// A time for each line that says which line it is.
TLineTime TimeOf(char worker, int index) {
    return TLineTime{1000000} * worker + index;
}

// `count` lines of `worker`, with `leftOut` lines dropped before the one at `gapAt`; the last of
// them then the log's kept line, if asked.
struct Append {
    char worker;
    int count;
    std::size_t gapAt = 0;
    std::int64_t leftOut = 0;
    bool keep = false;
};

// Whether `lines` holds each of `wanted`, in that order.
bool Contains(const QStringList& lines, const std::vector<std::string>& wanted) {
    qsizetype from = 0;
    for (const std::string& line : wanted) {
        from = lines.indexOf(QString::fromStdString(line), from);
        if (from < 0)
            return false;
    }
    return true;
}

} // namespace

Q_DECLARE_METATYPE(std::vector<Append>)
Q_DECLARE_METATYPE(std::vector<std::string>)

class TestBoundedLog : public QObject {
    Q_OBJECT

    std::unique_ptr<TMainForm> form;

private slots:
    void init() { form = ShowNewWindow(); }
    void cleanup() { form.reset(); }

    void appendPutsEachLineOnItsOwn_data() {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QString>("after");
        QTest::newRow("empty log") << "" << QStringList{"Reading..."} << "Reading...\n";
        QTest::newRow("empty line in empty log") << "" << QStringList{""} << "\n";
        QTest::newRow("log ending with a break")
            << "one\n"
            << QStringList{"two", "three"} << "one\ntwo\nthree\n";
        QTest::newRow("empty line after a break") << "one\n" << QStringList{""} << "one\n\n";
        QTest::newRow("typed text stays") << "typed" << QStringList{"Done."} << "typed\nDone.";
        QTest::newRow("typed text, then more lines")
            << "typed" << QStringList{"a", "b"} << "typed\na\nb";
        QTest::newRow("typed text, then an empty line")
            << "typed" << QStringList{"", "c"} << "typed\nc\n";
    }
    void appendPutsEachLineOnItsOwn() {
        QFETCH(QString, before);
        QFETCH(QStringList, lines);
        QFETCH(QString, after);
        form->LogMemo->setPlainText(before);
        form->LogMemo->moveCursor(QTextCursor::Start);
        std::deque<TLogLine> batch;
        for (const QString& line : lines)
            batch.push_back({line.toStdString()});
        AppendToLog(*form->LogMemo, batch);
        QCOMPARE(form->LogMemo->toPlainText(), after);
        QCOMPARE(form->LogMemo->textCursor().position(), after.size());
    }

    // The log keeps its first lines and its newest, with one marker between them that counts
    // every line left out: those trimmed from the log and those the queue dropped.
    void theLogKeepsItsHeadAndNewestLines_data() {
        QTest::addColumn<std::vector<Append>>("appends");
        QTest::addColumn<std::vector<std::string>>("head");
        QTest::addColumn<qint64>("leftOut");
        QTest::addColumn<std::vector<std::string>>("tail");
        QTest::addColumn<int>("tailSize");
        const int full = int(kMaxLogLines);
        const int head = int(kLogHeadLines);
        const int tail = int(kLogTailLines);
        QTest::newRow("a batch into a full log")
            << std::vector<Append>{{'O', full}, {'N', 40000}}
            << std::vector{Line('O', 0), Line('O', head - 1)} << qint64(40000)
            << std::vector{Line('O', 50000), Line('O', full - 1), Line('N', 0), Line('N', 39999)}
            << tail;
        QTest::newRow("a batch longer than the tail")
            << std::vector<Append>{{'O', full}, {'N', 95000}}
            << std::vector{Line('O', 0), Line('O', head - 1)} << qint64(95000)
            << std::vector{Line('N', 5000), Line('N', 94999)} << tail;
        QTest::newRow("batches after the first update its marker")
            << std::vector<Append>{{'O', full + 1}, {'N', 3000}, {'M', 1999}}
            << std::vector{Line('O', 0), Line('O', head - 1)} << qint64(5000)
            << std::vector{Line('O', 15000), Line('N', 2999), Line('M', 0), Line('M', 1998)}
            << tail;
        QTest::newRow("dropped lines in a young log")
            << std::vector<Append>{{'O', 5000}, {'N', 10000, 5000, 777}}
            << std::vector{Line('O', 0), Line('O', 4999), Line('N', 0), Line('N', 4999)}
            << qint64(777) << std::vector{Line('N', 5000), Line('N', 9999)} << 5000;
        QTest::newRow("dropped lines in a full log")
            << std::vector<Append>{{'O', full}, {'N', 100, 0, 5}}
            << std::vector{Line('O', 0), Line('O', head - 1)} << qint64(tail + 5)
            << std::vector{Line('N', 0), Line('N', 99)} << 100;
        // Stop's line, kept, is one of the newest however many follow it.
        QTest::newRow("a kept line and a batch longer than the tail")
            << std::vector<Append>{{'O', full}, {'K', 1, 0, 0, true}, {'N', 95000}}
            << std::vector{Line('O', 0), Line('O', head - 1)} << qint64(95001)
            << std::vector{Line('K', 0), Line('N', 5001), Line('N', 94999)} << tail;
        QTest::newRow("a kept line and dropped lines")
            << std::vector<Append>{{'O', full}, {'K', 1, 0, 0, true}, {'N', 100, 0, 5}}
            << std::vector{Line('O', 0), Line('O', head - 1)} << qint64(tail + 5)
            << std::vector{Line('K', 0), Line('N', 0), Line('N', 99)} << 101;
    }
    void theLogKeepsItsHeadAndNewestLines() {
        QFETCH(std::vector<Append>, appends);
        QFETCH(std::vector<std::string>, head);
        QFETCH(qint64, leftOut);
        QFETCH(std::vector<std::string>, tail);
        QFETCH(int, tailSize);
        for (const Append& append : appends) {
            std::deque<TLogLine> lines;
            for (int i = 0; i < append.count; ++i)
                lines.push_back({Line(append.worker, i), TimeOf(append.worker, i)});
            AppendToLog(*form->LogMemo, lines, append.leftOut, append.gapAt);
            if (append.keep)
                KeepLastLine(*form->LogMemo);
        }
        const QStringList log = LogLines(*form);
        const int headSize = int(kLogHeadLines);
        QCOMPARE(log.size(), headSize + 1 + tailSize);
        QCOMPARE(log.filter(QStringLiteral("left out")).size(), 1);
        QCOMPARE(log[headSize], LeftOut(leftOut));
        QVERIFY(Contains(log.mid(0, headSize), head));
        QVERIFY(Contains(log.mid(headSize + 1), tail));
        // Every line kept has its own time, however the log was trimmed; the marker has none.
        const QTextDocument& doc = *form->LogMemo->document();
        for (QTextBlock block = doc.begin(); block.isValid() && block.length() > 1;
             block = block.next()) {
            const QString text = block.text();
            const TLineTime expected =
                block.blockNumber() == headSize
                    ? kNoLineTime
                    : TimeOf(text.front().toLatin1(), text.section(QLatin1Char(' '), 2).toInt());
            if (LineTimeOf(block) != expected)
                QFAIL(qPrintable(QStringLiteral("line %1, '%2', has the time %3")
                                     .arg(block.blockNumber())
                                     .arg(text)
                                     .arg(LineTimeOf(block))));
        }
    }

    // A gap that joins a full log in portions: the newest lines stay, a newer marker counts the
    // gap, and the older lines go as newer ones come (or at once when the log is finished), after
    // which one marker counts every line left out.
    void aDeferredGapKeepsTheNewestLinesAndSaysWhereLinesAreMissing_data() {
        QTest::addColumn<bool>("finish");
        QTest::addColumn<qint64>("leftOut");
        QTest::addColumn<QString>("firstAfterMarker");
        QTest::newRow("newer lines push the older ones out")
            << false << qint64(100006) << Line('N', 10000).c_str();
        QTest::newRow("the log finished") << true << qint64(90006) << Line('N', 0).c_str();
    }
    void aDeferredGapKeepsTheNewestLinesAndSaysWhereLinesAreMissing() {
        QFETCH(bool, finish);
        QFETCH(qint64, leftOut);
        QFETCH(QString, firstAfterMarker);
        const auto lines = [](char worker, int count) {
            std::deque<TLogLine> made;
            for (int i = 0; i < count; ++i)
                made.push_back({Line(worker, i), TimeOf(worker, i)});
            return made;
        };
        const int head = int(kLogHeadLines);
        AppendToLog(*form->LogMemo, lines('O', int(kMaxLogLines) + 1));
        AppendToLog(*form->LogMemo, lines('N', 30000), 5, 0, TGapJoin::Defer);
        QStringList log = LogLines(*form);
        QCOMPARE(log.size(), int(kMaxLogLines) + 2);
        QCOMPARE(log[head], LeftOut(30001));
        QCOMPARE(log[head + 1], QString::fromStdString(Line('O', 40001)));
        QCOMPARE(log[head + 60001], LeftOut(5));
        QCOMPARE(log[head + 60002], QString::fromStdString(Line('N', 0)));
        if (finish) {
            FinishLog(*form->LogMemo);
        } else {
            std::deque<TLogLine> more;
            for (int i = 30000; i < 100000; ++i)
                more.push_back({Line('N', i), TimeOf('N', i)});
            AppendToLog(*form->LogMemo, more, 0, 0, TGapJoin::Defer);
        }
        log = LogLines(*form);
        QCOMPARE(log.filter(QStringLiteral("left out")).size(), 1);
        QCOMPARE(log[head], LeftOut(leftOut));
        QCOMPARE(log[head + 1], firstAfterMarker);
        QCOMPARE(log.size(), finish ? head + 1 + 30000 : int(kMaxLogLines) + 1);
    }

    // However portions, gaps, cuts, a kept line and finishing follow one another, the log shows
    // its lines in order with the first ones whole, its markers count every line it does not
    // show, and it never holds more than its bound and the newer marker.
    void anyRunOfAppendsAccountsForEveryLine() {
        std::uint32_t seed = 2026;
        const auto random = [&seed](int below) {
            seed = seed * 1664525u + 1013904223u;
            return int((seed >> 8) % std::uint32_t(below));
        };
        QPlainTextEdit& memo = *form->LogMemo;
        int next = 0;
        for (int step = 0; step < 60; ++step) {
            const int count = 1 + random(step % 7 == 0 ? 60000 : 8000);
            std::deque<TLogLine> lines;
            for (int i = 0; i < count; ++i)
                lines.push_back({Line('R', next + i)});
            // Lines go missing only once the head is whole, as the relay keeps them for it.
            const bool gap = next >= int(kLogHeadLines) && random(3) == 0;
            const int dropped = gap ? 1 + random(50000) : 0;
            const auto gapAt = std::size_t(gap ? random(count + 1) : 0);
            if (gap)
                for (std::size_t i = gapAt; i < lines.size(); ++i)
                    lines[i].Text = Line('R', next + int(i) + dropped);
            AppendToLog(memo, lines, dropped, gapAt,
                        random(4) == 0 ? TGapJoin::Cut : TGapJoin::Defer);
            next += count + dropped;
            if (random(10) == 0)
                KeepLastLine(memo);
            if (random(8) == 0)
                FinishLog(memo);
            const QStringList log = LogLines(*form);
            static const QRegularExpression marker(
                QStringLiteral("^\\.\\.\\. (\\d+) lines left out \\.\\.\\.$"));
            qint64 counted = 0;
            int markers = 0;
            int shown = 0;
            int last = -1;
            for (qsizetype i = 0; i < log.size(); ++i) {
                if (const auto match = marker.match(log[i]); match.hasMatch()) {
                    counted += match.captured(1).toLongLong();
                    ++markers;
                    continue;
                }
                const int id = log[i].section(QLatin1Char(' '), 2).toInt();
                QVERIFY2(
                    id > last,
                    qPrintable(
                        QStringLiteral("step %1: line %2 after %3").arg(step).arg(id).arg(last)));
                if (i < qsizetype(kLogHeadLines))
                    QCOMPARE(id, int(i));
                last = id;
                ++shown;
            }
            QCOMPARE(shown + counted, qint64(next));
            QVERIFY2(markers <= 2, qPrintable(QString::number(markers)));
            QVERIFY(log.size() <= qsizetype(kMaxLogLines) + 2);
            if (next > int(kMaxLogLines) + 2 * int(kLogTailLines))
                QVERIFY(shown >= int(kLogHeadLines) + 1);
        }
        FinishLog(memo);
        QCOMPARE(LogLines(*form).filter(QStringLiteral("lines left out")).size(), 1);
    }

    // The user may edit the log: the marker is found where the edits moved it, and one that the
    // user removed is replaced by a new one at the head's end.
    void theMarkerFollowsTheUsersEdits() {
        std::deque<TLogLine> lines;
        for (int i = 0; i < int(kMaxLogLines) + 10; ++i)
            lines.push_back({Line('O', i)});
        AppendToLog(*form->LogMemo, lines);
        const int head = int(kLogHeadLines);

        QTextCursor first(form->LogMemo->document());
        first.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor);
        first.removeSelectedText();
        AppendToLog(*form->LogMemo, {{"moved"}});
        QStringList log = LogLines(*form);
        QCOMPARE(log.filter(QStringLiteral("left out")).size(), 1);
        QCOMPARE(log[head - 1], LeftOut(11));

        QTextCursor marker(form->LogMemo->document()->findBlockByNumber(head - 1));
        marker.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor);
        marker.removeSelectedText();
        AppendToLog(*form->LogMemo, {{"anew"}, {"again"}});
        log = LogLines(*form);
        QCOMPARE(log.filter(QStringLiteral("left out")).size(), 1);
        QCOMPARE(log[head], LeftOut(1));
        QCOMPARE(log.back(), QStringLiteral("again"));
    }
};

BREM_TEST_MAIN(TestBoundedLog)
#include "tst_boundedlog.moc"
