// The faults mode: each fault a technician may meet, run again and again with a fresh window.
#include "LoadDriver.h"
#include "LoadModes.h"

#include "ComThreads.h"
#include "LoopPlug.h"
#include "SerBlocking.h"

#include <QPushButton>
#include <QTest>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace load {

namespace {

bool PortOpens(const std::string& device) {
    const PortHandle port = OpenComDevice(device, 115200, 100);
    return port != INVALID_HANDLE_VALUE && CloseComPort(port);
}

// One fault run: what it found wrong (empty: nothing) and how long Stop (or closing) took.
struct FaultResult {
    std::string fault;
    double stopSeconds = 0;
};

// After every run: no worker left, no thread left over, the port closed, and free for the next
// program if the plug is still there.
std::string Aftermath(int threadsBefore, const std::string& device) {
    if (ReadThread || WriteThread)
        return "a worker is left";
    if (ComHandle != INVALID_HANDLE_VALUE)
        return "the port is still open";
    // A joined thread may take a moment to leave the task list.
    if (!RunUntil([threadsBefore] { return ThreadCount() == threadsBefore; },
                  std::chrono::seconds(2)))
        return std::to_string(ThreadCount()) + " threads, " + std::to_string(threadsBefore) +
               " before";
    if (!device.empty() && !PortOpens(device))
        return "the port does not open again";
    return {};
}

std::string Joined(const std::string& a, const std::string& b) {
    return a.empty() ? b : b.empty() ? a : a + "; " + b;
}

// A test on a fresh plug and window at 921,600 baud, with the thread count from before its Start.
struct RunningTest {
    explicit RunningTest(std::vector<std::string> plugOptions,
                         const QString& timeout = Window::DefaultTimeout)
        : plug(std::move(plugOptions)), threads(ThreadCount()) {
        window.Start(plug.Device(), 921600, timeout);
    }

    bool ReadHasBegun() {
        return RunUntil([this] { return window.Read() > 0; }, std::chrono::seconds(10));
    }

    LoopPlug plug;
    Window window;
    const int threads;
};

FaultResult PlugVanishes() {
    RunningTest test({"--vanish-after", "0.5"}, QStringLiteral("1"));
    if (!test.ReadHasBegun())
        return {"nothing read"};
    // The reader ends by itself once the plug has gone.
    const auto tallied = [&test] {
        return test.window.Log().filter(QStringLiteral(" mismatches")).size() > 0;
    };
    if (!test.plug.WaitForExit(std::chrono::seconds(10)) ||
        !RunUntil(tallied, std::chrono::seconds(10)))
        return {"the reader did not end"};
    const double stop = test.window.Stop();
    return {Joined(LogFault(test.window.Log(), {ExpectedLog::Timeout::Always, false}),
                   Aftermath(test.threads, {})),
            stop};
}

// A line that loses or doubles whole blocks breaks no sequence: the totals name what went, to
// the byte the plug counted.
FaultResult BlockFault(const char* option) {
    RunningTest test({option, "256/65536"});
    if (!RunUntil([&test] { return test.window.Read() > 2'000'000; }, std::chrono::seconds(20)))
        return {"too little read"};
    const double stop = test.window.Stop();
    const std::optional<PlugCounts> counts = test.plug.Stop();
    if (!counts)
        return {"the plug reported no counts", stop};
    const auto difference = [](std::uint64_t more, std::uint64_t less) {
        return QString::number(static_cast<qulonglong>(more - less));
    };
    const QString totals =
        counts->received > counts->sent
            ? difference(counts->received, counts->sent) + " bytes written never came back."
            : difference(counts->sent, counts->received) +
                  " more bytes came back than were written.";
    return {Joined(LogFault(test.window.Log(), {ExpectedLog::Timeout::Never, false}, totals),
                   Aftermath(test.threads, {})),
            stop};
}

FaultResult BlockLost() {
    return BlockFault("--drop-block");
}

FaultResult BlockDoubled() {
    return BlockFault("--duplicate-block");
}

FaultResult StallAtStop() {
    RunningTest test({"--stall-after", "0.3"}, QStringLiteral("60"));
    if (!test.ReadHasBegun())
        return {"nothing read"};
    // Stalled once the writer's total stops moving: its write is then blocked in the port.
    for (long long before = test.window.Written(), look = 0;; ++look) {
        if (look == 50)
            return {"the writer never stalled"};
        RunFor(std::chrono::milliseconds(200));
        const long long now = test.window.Written();
        if (now == before)
            break;
        before = now;
    }
    const double stop = test.window.Stop();
    // What the stalled line holds never came back.
    const QString totals = QString::number(test.window.Written() - test.window.Read()) +
                           QStringLiteral(" bytes written never came back.");
    return {Joined(LogFault(test.window.Log(), {}, totals),
                   Aftermath(test.threads, test.plug.Device())),
            stop};
}

FaultResult StopInFlood() {
    RunningTest test({"--corrupt", "1"});
    if (!test.ReadHasBegun())
        return {"nothing read"};
    RunFor(std::chrono::milliseconds(500));
    const double stop = test.window.Stop();
    return {Joined(LogFault(test.window.Log(), {ExpectedLog::Timeout::Maybe, true}),
                   Aftermath(test.threads, test.plug.Device())),
            stop};
}

FaultResult WindowClosed() {
    RunningTest test({});
    if (!test.ReadHasBegun())
        return {"nothing read"};
    const double close = test.window.Close();
    return {Joined(LogFault(test.window.Log(), {}), Aftermath(test.threads, test.plug.Device())),
            close};
}

FaultResult StartAfterFailedOpen() {
    Window window;
    const int threads = ThreadCount();
    const std::string port = "/dev/no-such-port";
    window.Start(port, 921600);
    QTest::mouseClick(window.Form().StartButton, Qt::LeftButton);
    const QString failed = QStringLiteral("Failed to open /dev/no-such-port.");
    const QStringList log = window.Log();
    // Each Start logs the failure and the line that says why, the same both times.
    const bool asDesigned = log.size() == 6 && log[0].isEmpty() && log[1] == failed &&
                            !log[2].isEmpty() && log.mid(3) == log.mid(0, 3);
    const std::string logFault =
        asDesigned ? std::string() : "log '" + log.join(QLatin1Char('|')).toStdString() + "'";
    return {Joined(logFault, Aftermath(threads, {}))};
}

} // namespace

int Faults(int repeat) {
    struct Kind {
        const char* name;
        FaultResult (*run)();
    };
    const Kind kinds[] = {
        {"plug vanishes mid-test (--vanish-after 0.5)", PlugVanishes},
        {"stall, then Stop (--stall-after 0.3)", StallAtStop},
        {"Stop in a flood (--corrupt 1)", StopInFlood},
        {"block lost (--drop-block 256/65536)", BlockLost},
        {"block doubled (--duplicate-block 256/65536)", BlockDoubled},
        {"window closed mid-test", WindowClosed},
        {"Start twice on /dev/no-such-port", StartAfterFailedOpen},
    };
    std::printf("faults: each %d times, every run with a fresh window (and plug); after each: no "
                "worker, thread count as before, port free where the plug remains, log as "
                "designed\n",
                repeat);
    std::printf("%-46s %7s %16s\n", "fault", "passed", "Stop max / med");
    // Helpers that start with the process's first thread (ThreadSanitizer's, for one) come in
    // with a first test, not counted, before any thread count is taken.
    WindowClosed();
    bool passed = true;
    for (const Kind& kind : kinds) {
        int passes = 0;
        std::vector<double> stops;
        for (int i = 0; i < repeat; ++i) {
            const FaultResult result = kind.run();
            stops.push_back(result.stopSeconds);
            if (result.fault.empty())
                ++passes;
            else
                std::printf("    run %d: %s\n", i + 1, result.fault.c_str());
        }
        passed = passed && passes == repeat;
        std::printf("%-46s %3d/%-3d %7.0f / %4.0f ms\n", kind.name, passes, repeat,
                    1000 * Max(stops), 1000 * Median(stops));
        std::fflush(stdout);
    }
    std::printf("faults %s\n", passed ? "PASSED" : "FAILED");
    return passed ? 0 : 1;
}

} // namespace load
