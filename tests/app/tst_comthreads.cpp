// The workers' own life: one destroyed as its thread begins still ends.
#include "ComThreads.h"

#include <QCoreApplication>
#include <QTest>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;

class TestComThreads : public QObject {
    Q_OBJECT

private slots:
    // A worker may be destroyed before its thread has even begun its body. One that never ends
    // would hang this thread: a watch of its own then fails the test, saying which run hung.
    void aWorkerDestroyedAsItStartsStillEnds() {
        constexpr int kRuns = 300;
        std::mutex lock;
        std::condition_variable allEnded;
        int ended = 0;
        std::thread watch([&] {
            std::unique_lock guard(lock);
            if (!allEnded.wait_for(guard, 30s, [&] { return ended == kRuns; })) {
                std::fprintf(stderr, "FAIL!  : run %d of %d never ended\n", ended + 1, kRuns);
                std::_Exit(EXIT_FAILURE);
            }
        });
        for (int i = 0; i < kRuns; ++i) {
            auto reader = std::make_unique<TReadThread>();
            auto writer = std::make_unique<TWriteThread>();
            reader->Launch();
            writer->Launch();
            reader.reset();
            writer.reset();
            std::lock_guard guard(lock);
            ++ended;
        }
        allEnded.notify_one();
        watch.join();
        QCoreApplication::sendPostedEvents();
    }
};

QTEST_GUILESS_MAIN(TestComThreads)
#include "tst_comthreads.moc"
