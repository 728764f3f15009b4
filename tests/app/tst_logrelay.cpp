// Lines and byte totals posted by worker threads reach the window whole, in
// order, and without unbounded queues.
#include "AppTest.h"
#include "BoundedLog.h"
#include "LineTimes.h"
#include "LogRelay.h"
#include "MainUnit.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTest>
#include <QTextBlock>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

namespace {

struct Post {
    std::int64_t written;
    std::int64_t read;
};

} // namespace

Q_DECLARE_METATYPE(std::vector<Post>)
Q_DECLARE_METATYPE(std::vector<std::string>)

class TestLogRelay : public QObject {
    Q_OBJECT

    std::unique_ptr<TMainForm> form;

private slots:
    void init() { form = ShowNewWindow(); }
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

    // Totals that keep coming are shown as they run, each display the newest, but a display is
    // no update of every post: the window looks by itself, once a display interval has passed.
    void countersRunAtTheirOwnPaceWhileTotalsKeepComing() {
        constexpr int Posts = 3000;
        int displays = 0;
        struct Displays : QObject {
            int& count;
            explicit Displays(int& c) : count(c) {}
            bool eventFilter(QObject*, QEvent* event) override {
                count += event->type() == QEvent::Paint ? 1 : 0;
                return false;
            }
        } watch(displays);
        form->BytesReadLabel->installEventFilter(&watch);
        std::atomic<bool> posted{false};
        std::thread reader([&posted] {
            for (int i = 1; i <= Posts; ++i) {
                PostLog({}, 0, 256 * i);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            posted = true;
        });
        QTRY_VERIFY_WITH_TIMEOUT(posted.load(), 60000);
        reader.join();
        const int whilePosting = displays;
        QTRY_COMPARE(form->BytesReadLabel->text(), QString::number(256 * Posts));
        form->BytesReadLabel->removeEventFilter(&watch);
        // Running totals while the posts went on, and far fewer displays than posts.
        QVERIFY2(whilePosting >= 3, qPrintable(QString::number(whilePosting)));
        QVERIFY2(whilePosting <= Posts / 20, qPrintable(QString::number(whilePosting)));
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

    // While the main thread is busy the flood is held to the bounds; once it handles events,
    // the log shows the first lines of the log's life and the newest, whole and in order, and
    // the marker counts every line between.
    void aFloodStaysBoundedAndArrives_data() {
        QTest::addColumn<int>("before");
        QTest::addColumn<int>("lines");
        QTest::addColumn<int>("floods");
        QTest::newRow("more events than fit in flight") << 0 << 3 * kMaxEventsInFlight << 1;
        QTest::newRow("more lines than the log keeps") << 0 << int(kMaxLogLines) + 20000 << 1;
        QTest::newRow("a flood far past the queue") << 0 << 3 * int(kMaxLogLines) << 1;
        QTest::newRow("a flood after a long log") << 50000 << 2 * int(kMaxLogLines) << 1;
        QTest::newRow("two floods") << 0 << int(kMaxLogLines) + 20000 << 2;
    }
    void aFloodStaysBoundedAndArrives() {
        QFETCH(int, before);
        QFETCH(int, lines);
        QFETCH(int, floods);
        std::deque<TLogLine> earlier;
        for (int i = 0; i < before; ++i)
            earlier.push_back({Line('P', i)});
        AppendToLog(*form->LogMemo, earlier);
        for (int round = 0; round < floods; ++round) {
            std::thread flood([lines, round] {
                for (int i = round * lines; i < (round + 1) * lines; ++i)
                    PostLog(Line('R', i), 0, i + 1);
            });
            flood.join();
            QVERIFY(EventsInFlight() <= kMaxEventsInFlight);
            {
                std::lock_guard guard(PendingLinesLock);
                QVERIFY(PendingLines.Oldest.size() <= kLogHeadLines);
                QVERIFY(PendingLines.Newest.size() <= kLogTailLines);
            }
            QTRY_COMPARE(EventsInFlight(), 0);
        }

        std::vector<std::string> all;
        for (int i = 0; i < before; ++i)
            all.push_back(Line('P', i));
        for (int i = 0; i < floods * lines; ++i)
            all.push_back(Line('R', i));
        std::vector<std::string> expected = all;
        const auto total = static_cast<qint64>(all.size());
        if (all.size() > kMaxLogLines) {
            expected.assign(all.begin(), all.begin() + kLogHeadLines);
            expected.push_back(LeftOut(total - qint64(kMaxLogLines)).toStdString());
            expected.insert(expected.end(), all.end() - kLogTailLines, all.end());
        }
        const QStringList log = LogLines(*form);
        QCOMPARE(log.size(), qsizetype(expected.size()));
        for (std::size_t i = 0; i < expected.size(); ++i) {
            if (log[qsizetype(i)].toStdString() != expected[i])
                QFAIL(qPrintable(QStringLiteral("line %1 is '%2', not '%3'")
                                     .arg(i)
                                     .arg(log[qsizetype(i)], QString::fromStdString(expected[i]))));
        }
        QTRY_COMPARE(form->BytesReadLabel->text(), QString::number(floods * lines));
    }

    // While a flood runs the log keeps its newest lines, as many as when it has ended, not one
    // portion of them: each batch that follows dropped lines brings all the newest.
    void aRunningFloodKeepsTheNewestLines() {
        std::atomic<bool> stop{false};
        std::thread flood([&stop] {
            for (int i = 0; !stop.load(std::memory_order_relaxed); ++i)
                PostLog(Line('R', i), 0, i + 1);
        });
        const QTextDocument& doc = *form->LogMemo->document();
        // The log's lines: its blocks but the empty one after the last line break.
        const auto lines = [&doc] { return doc.blockCount() - 1; };
        // From the first time lines are left out.
        const auto marked = [&doc] {
            return doc.findBlockByNumber(int(kLogHeadLines)).text().endsWith(" lines left out ...");
        };
        int fewest = INT_MAX;
        int samples = 0;
        QTimer sampler;
        connect(&sampler, &QTimer::timeout, [&] {
            if (samples > 0 || marked()) {
                fewest = std::min(fewest, lines());
                ++samples;
            }
        });
        sampler.start(20);
        QElapsedTimer running;
        running.start();
        QTRY_VERIFY_WITH_TIMEOUT(samples >= 20 && running.elapsed() > 3000, 120000);
        stop = true;
        flood.join();
        QTRY_COMPARE(EventsInFlight(), 0);
        QVERIFY2(fewest >= int(kMaxLogLines) + 1, qPrintable(QString::number(fewest)));
        QCOMPARE(lines(), int(kMaxLogLines) + 1);
    }
};

BREM_TEST_MAIN(TestLogRelay)
#include "tst_logrelay.moc"
