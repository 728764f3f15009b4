// Floods the log relay from two threads, as a failing line does, and reports
// how fast lines get through to the log and how much memory the process peaks at.
//
//   relay_flood [lines-per-thread]     (default 1000000; run offscreen)
#include "Application.h"
#include "LogRelay.h"
#include "MainUnit.h"

#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTimer>

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

long PeakMemoryKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

std::string MismatchLine(char worker, long index) {
    return "Mismatch, " + std::to_string(index % 256) + " <> " + std::string(1, worker) +
           std::to_string(index);
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    TApplication application(argc, argv);
    const long perThread = argc > 1 ? std::atol(argv[1]) : 1000000;
    TMainForm form;
    form.show();
    QCoreApplication::processEvents();
    const long idleMemory = PeakMemoryKiB();

    const auto begin = std::chrono::steady_clock::now();
    auto produce = [perThread](char worker) {
        for (long i = 0; i < perThread; ++i)
            PostLog(MismatchLine(worker, i), 0, static_cast<std::int32_t>(i + 1));
    };
    std::thread writer(produce, 'W');
    std::thread reader(produce, 'R');

    // Done once both producers have finished and the last event has been handled.
    QTimer check;
    std::atomic<bool> produced{false};
    std::thread joiner([&] {
        writer.join();
        reader.join();
        produced = true;
    });
    QObject::connect(&check, &QTimer::timeout, [&] {
        if (produced && EventsInFlight() == 0)
            application.quit();
    });
    check.start(1);
    application.exec();
    joiner.join();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();

    const long lines = 2 * perThread;
    const QString last = form.LogMemo->document()->lastBlock().previous().text();
    std::printf("lines posted          %ld (two threads)\n", lines);
    std::printf("time to the log       %.2f s\n", seconds);
    std::printf("lines per second      %.0f\n", lines / seconds);
    std::printf("lines kept in the log %d\n", form.LogMemo->document()->blockCount() - 1);
    std::printf("last line in the log  %s\n", qPrintable(last));
    std::printf("peak memory           %.1f MB (%.1f MB before the flood)\n",
                PeakMemoryKiB() / 1024.0, idleMemory / 1024.0);
    return 0;
}
