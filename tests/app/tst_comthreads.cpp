// The workers' own life: one destroyed as its thread begins still ends.
#include "ComThreads.h"

#include <QCoreApplication>
#include <QTest>

#include <atomic>
#include <memory>
#include <thread>

class TestComThreads : public QObject {
    Q_OBJECT

private slots:
    // A worker may be destroyed before its thread has even begun its body. The workers live on
    // a thread of the test's own, so that one that never ends shows as a failure here.
    void aWorkerDestroyedAsItStartsStillEnds() {
        constexpr int kRuns = 300;
        auto ended = std::make_shared<std::atomic<int>>(0);
        std::thread churn([ended] {
            for (int i = 0; i < kRuns; ++i) {
                auto reader = std::make_unique<TReadThread>();
                auto writer = std::make_unique<TWriteThread>();
                reader->Launch();
                writer->Launch();
                reader.reset();
                writer.reset();
                ++*ended;
            }
        });
        const bool allEnded = QTest::qWaitFor([&ended] { return *ended == kRuns; }, 30000);
        if (!allEnded) {
            // The stuck worker keeps its thread; the process ends without it.
            churn.detach();
            QFAIL(
                qPrintable(QStringLiteral("run %1 of %2 never ended").arg(*ended + 1).arg(kRuns)));
        }
        churn.join();
    }
};

QTEST_GUILESS_MAIN(TestComThreads)
#include "tst_comthreads.moc"
