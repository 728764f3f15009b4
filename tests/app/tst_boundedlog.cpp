// Tests of the bounded log: each line on a line of its own, the head and the newest lines kept,
// and the one marker between them, wherever the user's edits have moved it.
#include "AppTest.h"
#include "BoundedLog.h"
#include "LineTimes.h"
#include "LogRelay.h"
#include "MainUnit.h"

#include <QPlainTextEdit>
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

// `count` lines of `worker`, with `leftOut` lines dropped before the one at `gapAt`.
struct Append {
    char worker;
    int count;
    std::size_t gapAt = 0;
    std::int64_t leftOut = 0;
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
