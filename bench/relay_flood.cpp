// Floods the log relay from two threads, as a failing line does, and reports
// how fast lines get through to the log and how much memory the process peaks at; or measures
// what a full log of 100,000 lines costs, with their times or without.
//
//   relay_flood [lines-per-thread]             (default 1000000; run offscreen)
//   relay_flood --log-memory timed|untimed
#include "Application.h"
#include "BoundedLog.h"
#include "LogRelay.h"
#include "MainUnit.h"
#include "ProcFigures.h"

#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <thread>

namespace {

// The figures are given in mebibytes.
constexpr double kMB = 1024.0 * 1024;

// Fills the log with kMaxLogLines lines, as a flood leaves it, and reports what they cost.
int LogMemory(TMainForm& form, bool timed) {
    const double before = ResidentBytes() / kMB;
    constexpr std::size_t kBatch = 20000;
    for (std::size_t done = 0; done < kMaxLogLines; done += kBatch) {
        std::deque<TLogLine> lines;
        for (std::size_t i = 0; i < kBatch; ++i)
            lines.push_back({"Mismatch, " + std::to_string((done + i) % 256) + " <> 12",
                             timed ? LineTimeNow() : kNoLineTime});
        AppendToLog(*form.LogMemo, lines);
    }
    QCoreApplication::processEvents();
    const double after = ResidentBytes() / kMB;
    std::printf("log of %d lines %s: %.1f MB more than the empty log (%.1f MB in all)\n",
                form.LogMemo->document()->blockCount() - 1, timed ? "with times" : "without times",
                after - before, after);
    return 0;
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
    TMainForm form;
    form.show();
    QCoreApplication::processEvents();
    if (argc > 2 && std::strcmp(argv[1], "--log-memory") == 0)
        return LogMemory(form, std::strcmp(argv[2], "timed") == 0);
    const long perThread = argc > 1 ? std::atol(argv[1]) : 1000000;
    const double idleMemory = PeakResidentBytes() / kMB;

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
                PeakResidentBytes() / kMB, idleMemory);
    return 0;
}
