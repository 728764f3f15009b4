// Lines and byte totals posted by worker threads reach the window whole, in
// order, and without unbounded queues.
#include "AppTest.h"
#include "LogRelay.h"
#include "MainUnit.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QTest>
#include <QTextBlock>

#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

namespace {

std::string Line(char worker, int index) {
    return std::string(1, worker) + " line " + std::to_string(index);
}

struct Post {
    std::int64_t written;
    std::int64_t read;
};

} // namespace

Q_DECLARE_METATYPE(std::vector<Post>)

class TestLogRelay : public QObject {
    Q_OBJECT

    std::unique_ptr<TMainForm> form;

private slots:
    void init() {
        form = std::make_unique<TMainForm>();
        form->show();
    }
    void cleanup() {
        form.reset();
        QCoreApplication::sendPostedEvents();
        TakePendingLines();
    }

    void linesFromTwoThreadsArriveWholeAndInOrder() {
        constexpr int PerThread = 5000;
        auto produce = [](char worker) {
            for (int i = 0; i < PerThread; ++i)
                PostLog(Line(worker, i), worker == 'W' ? i + 1 : 0, worker == 'R' ? i + 1 : 0);
        };
        std::thread writer(produce, 'W');
        std::thread reader(produce, 'R');
        writer.join();
        reader.join();
        QTRY_COMPARE(EventsInFlight(), 0);

        const QStringList lines = LogLines(*form);
        QCOMPARE(lines.size(), 2 * PerThread);
        int nextWriter = 0, nextReader = 0;
        for (const QString& line : lines) {
            const std::string text = line.toStdString();
            if (text == Line('W', nextWriter))
                ++nextWriter;
            else if (text == Line('R', nextReader))
                ++nextReader;
            else
                QFAIL(qPrintable("out of order or mixed: " + line));
        }
        QTRY_COMPARE(form->BytesWrittenLabel->text(), QString::number(PerThread));
        QTRY_COMPARE(form->BytesReadLabel->text(), QString::number(PerThread));
    }

    // Totals alone come once per block, far faster than anyone reads them:
    // while the window has not taken the newest, no further event is posted,
    // and the labels still end on the last totals.
    void totalsAloneWaitForTheWindow() {
        constexpr int Blocks = 100000;
        auto produce = [](bool writer) {
            for (int i = 1; i <= Blocks; ++i)
                PostLog({}, writer ? 256 * i : 0, writer ? 0 : 256 * i);
        };
        std::thread writer(produce, true);
        std::thread reader(produce, false);
        writer.join();
        reader.join();
        QCOMPARE(EventsInFlight(), 1);
        QTRY_COMPARE(form->BytesWrittenLabel->text(), QString::number(256 * Blocks));
        QTRY_COMPARE(form->BytesReadLabel->text(), QString::number(256 * Blocks));
        QCOMPARE(EventsInFlight(), 0);
    }

    void countersShowTheLatestNonZeroTotal_data() {
        QTest::addColumn<std::vector<Post>>("posts");
        QTest::addColumn<QString>("written");
        QTest::addColumn<QString>("read");
        const std::int64_t past31 = std::int64_t{1} << 31;
        const std::int64_t past32 = std::int64_t{1} << 32;
        QTest::newRow("blank until news") << std::vector<Post>{{0, 0}} << ""
                                          << "";
        QTest::newRow("each worker its own") << std::vector<Post>{{256, 0}, {0, 200}} << "256"
                                             << "200";
        QTest::newRow("zero leaves the label") << std::vector<Post>{{512, 300}, {0, 0}} << "512"
                                               << "300";
        QTest::newRow("past 2^31")
            << std::vector<Post>{{past31 - 1, 0}, {past31 + 255, 0}} << "2147483903"
            << "";
        // Its low 32 bits are 0, which must not read as "no news".
        QTest::newRow("exactly 2^32") << std::vector<Post>{{past32, past32}} << "4294967296"
                                      << "4294967296";
        QTest::newRow("past 2^32, then zero") << std::vector<Post>{{0, past32 + 512}, {0, 0}} << ""
                                              << "4294967808";
    }
    void countersShowTheLatestNonZeroTotal() {
        QFETCH(std::vector<Post>, posts);
        QFETCH(QString, written);
        QFETCH(QString, read);
        for (const Post& post : posts)
            PostLog({}, post.written, post.read);
        QTRY_COMPARE(form->BytesWrittenLabel->text(), written);
        QTRY_COMPARE(form->BytesReadLabel->text(), read);
        QVERIFY2(form->LogMemo->toPlainText().isEmpty(), "an empty text queues no line");
    }

    // A batch big enough to push much of a full log out keeps exactly the
    // newest lines, old ones first.
    void aBigBatchIntoAFullLogKeepsTheNewestLines() {
        const auto batch = [](char worker, int count) {
            std::deque<std::string> lines;
            for (int i = 0; i < count; ++i)
                lines.push_back(Line(worker, i));
            return lines;
        };
        const int full = int(MaxLogLines);
        AppendToLog(*form->LogMemo, batch('O', full));
        AppendToLog(*form->LogMemo, batch('N', 40000));
        const QStringList log = LogLines(*form);
        QCOMPARE(log.size(), full);
        QCOMPARE(log.front().toStdString(), Line('O', 40000));
        QCOMPARE(log[full - 40001].toStdString(), Line('O', full - 1));
        QCOMPARE(log[full - 40000].toStdString(), Line('N', 0));
        QCOMPARE(log.back().toStdString(), Line('N', 39999));
    }

    // While the main thread is busy the flood is held to the bounds, and
    // every line that the log would keep still arrives once it handles events.
    void aFloodStaysBoundedAndArrives_data() {
        QTest::addColumn<int>("lines");
        QTest::newRow("more events than fit in flight") << 3 * MaxEventsInFlight;
        QTest::newRow("more lines than the log keeps") << int(MaxLogLines) + 20000;
    }
    void aFloodStaysBoundedAndArrives() {
        QFETCH(int, lines);
        std::thread flood([lines] {
            for (int i = 0; i < lines; ++i)
                PostLog(Line('R', i), 0, i + 1);
        });
        flood.join();
        QVERIFY(EventsInFlight() <= MaxEventsInFlight);
        {
            std::lock_guard guard(PendingLinesLock);
            QVERIFY(PendingLines.size() <= MaxLogLines);
        }
        QTRY_COMPARE(EventsInFlight(), 0);

        const QStringList log = LogLines(*form);
        const int kept = std::min(lines, int(MaxLogLines));
        QCOMPARE(log.size(), kept);
        QCOMPARE(log.front().toStdString(), Line('R', lines - kept));
        QCOMPARE(log.back().toStdString(), Line('R', lines - 1));
        QTRY_COMPARE(form->BytesReadLabel->text(), QString::number(lines));
    }
};

BREM_TEST_MAIN(TestLogRelay)
#include "tst_logrelay.moc"
