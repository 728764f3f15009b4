// The rate modes: line-rate, unpaced and slow-cost, each a window test measured through the plug.
#include "LoadDriver.h"
#include "LoadModes.h"
#include "RampPattern.h"

#include "ComThreads.h"
#include "LoopPlug.h"
#include "SequenceCheck.h"
#include "SerBlocking.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace load {

namespace {

// ---- A window test through the plug, measured between a warm-up and its Stop ----

// A thread's share of one core and its wake-ups per second, over the measured time.
struct ThreadLoad {
    bool main = false;
    double cpuShare = 0;
    double wakeUpsPerSecond = 0;
};

struct WindowFigures {
    double bytesPerSecond = 0;
    double cpuShare = 0; // of one core, over the measured time
    std::vector<ThreadLoad> threads;
    double plugCpuShare = 0; // over the plug's life
    std::string logFault;
};

// The plug and window live in the inner block, so both are destroyed before the plug's CPU is
// read, which ChildrenCpuSeconds counts only once the plug has ended.
WindowFigures MeasureWindow(const std::vector<std::string>& plugOptions, int baud,
                            double warmUpSeconds, double seconds) {
    WindowFigures figures;
    const double plugCpuBefore = ChildrenCpuSeconds();
    const auto plugStart = Clock::now();
    {
        LoopPlug plug(plugOptions);
        Window window;
        window.Start(plug.Device(), baud);
        // The warm-up runs before any baseline is read, so start-up traffic is not measured.
        RunFor(After(warmUpSeconds));
        const long long readBefore = window.Read();
        const double cpuBefore = CpuSeconds();
        const std::map<long, ThreadTimes> threadsBefore = ThreadSnapshot();
        const auto start = Clock::now();
        RunFor(After(seconds));
        const long long read = window.Read() - readBefore;
        const double cpu = CpuSeconds() - cpuBefore;
        const std::map<long, ThreadTimes> threadsAfter = ThreadSnapshot();
        // Elapsed time is read after the closing counters and snapshot, so it slightly exceeds the
        // span they cover.
        const double elapsed = SecondsSince(start);
        // Stop comes after every reading, so its cost stays out of the measured figures.
        window.Stop();
        figures.bytesPerSecond = read / elapsed;
        figures.cpuShare = cpu / elapsed;
        for (const auto& [tid, after] : threadsAfter) {
            const auto before = threadsBefore.find(tid);
            // A thread started during the measured span has no baseline and is left out; one that
            // ended during it is missing from the later snapshot and is left out too.
            if (before == threadsBefore.end())
                continue;
            figures.threads.push_back(
                {tid == getpid(), (after.cpuSeconds - before->second.cpuSeconds) / elapsed,
                 static_cast<double>(after.wakeUps - before->second.wakeUps) / elapsed});
        }
        figures.logFault = LogFault(window.Log(), {});
    }
    // The plug's share spans its whole life, from before construction to after destruction,
    // warm-up and Stop included.
    figures.plugCpuShare = (ChildrenCpuSeconds() - plugCpuBefore) / SecondsSince(plugStart);
    return figures;
}

// The same traffic with no window: a writer thread sending the 256-byte block without pause, and
// a reader reading up to 256 bytes with the workers' kReadTimeout and checking the sequence.
struct BareFigures {
    double bytesPerSecond = 0;
    double cpuShare = 0;
    std::int64_t mismatches = 0;
};

BareFigures MeasureBare(double warmUpSeconds, double seconds) {
    LoopPlug plug;
    const PortHandle port = OpenComDevice(plug.Device(), 921600, 100);
    if (port == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "loopback_load: cannot open %s\n", plug.Device().c_str());
        std::exit(1);
    }
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        const std::string block = RampPattern();
        // The writer loops with an empty body until `stop` is set or a write returns 0.
        while (!stop && WriteComPort(port, block) != 0) {
        }
    });
    TSequenceCheck check;
    const auto readFor = [&](double limit) {
        const auto start = Clock::now();
        std::uint64_t bytes = 0;
        while (SecondsSince(start) < limit) {
            const std::string data = ReadComPort(port, 256);
            // The callback drops each mismatch's text; only the count from Mismatches() is
            // reported.
            check.Feed(data, [](const std::string&) {});
            bytes += data.size();
        }
        // The rate divides by the actual elapsed time, which runs past `limit` by the last read.
        return static_cast<double>(bytes) / SecondsSince(start);
    };
    // The warm-up feeds the same check, so mismatches found during it count in the result as well.
    readFor(warmUpSeconds);
    const double cpuBefore = CpuSeconds();
    const auto start = Clock::now();
    const double rate = readFor(seconds);
    const double cpuShare = (CpuSeconds() - cpuBefore) / SecondsSince(start);
    // `stop` is set and the port closed before the join, so the writer leaves on its next check of
    // `stop` or on a write that returns 0.
    stop = true;
    CloseComPort(port);
    writer.join();
    return {rate, cpuShare, check.Mismatches()};
}

// Where the time of a window test went: each thread's share and how often it woke.
void PrintThreads(const WindowFigures& f) {
    std::printf("    %-22s %10s %12s\n", "thread", "CPU core", "wake-ups/s");
    for (const ThreadLoad& thread : f.threads)
        std::printf("    %-22s %9.2f%% %12.0f\n", thread.main ? "main (window)" : "worker",
                    100 * thread.cpuShare, thread.wakeUpsPerSecond);
    std::printf("    %-22s %9.2f%%\n", "plug (over its life)", 100 * f.plugCpuShare);
}

} // namespace

int LineRate(double seconds) {
    constexpr double warmUp = 3;
    std::printf("line-rate: the window on a clean loop, plug paced, %.0f s warm-up then %.0f s "
                "measured per rate; target >= 99%% of baud/10\n",
                warmUp, seconds);
    std::printf("%10s %12s %12s %9s %9s  %s\n", "baud", "baud/10", "read B/s", "of line",
                "CPU core", "verdict");
    bool passed = true;
    for (const int baud : {115200, 921600, 3000000}) {
        const WindowFigures f =
            MeasureWindow({"--baud", std::to_string(baud)}, baud, warmUp, seconds);
        // Example: at 921600 baud the line carries 92160 B/s, and reading 91500 B/s gives 0.993,
        // which meets the target.
        const double share = f.bytesPerSecond / (baud / 10.0);
        // A log that breaks the design misses the rate even when the share is met.
        const bool met = share >= 0.99 && f.logFault.empty();
        // Every rate is still run after one misses; only the exit code keeps the failure.
        passed = passed && met;
        std::printf("%10d %12d %12.0f %8.2f%% %8.2f%%  %s\n", baud, baud / 10, f.bytesPerSecond,
                    100 * share, 100 * f.cpuShare, Verdict(met));
        if (!f.logFault.empty())
            std::printf("    log: %s\n", f.logFault.c_str());
        std::fflush(stdout);
    }
    return passed ? 0 : 1;
}

int Unpaced(double seconds, int rounds) {
    constexpr double warmUp = 1;
    std::printf("unpaced: plug unpaced, 256-byte blocks; the window against a bare writer and "
                "reader on SerBlocking, alternated, %d rounds of %.0f s each after %.0f s warm-up; "
                "target window >= 90%% of bare\n",
                rounds, seconds, warmUp);
    std::printf("%6s %14s %14s %9s %11s %11s\n", "round", "window B/s", "bare B/s", "ratio",
                "window CPU", "bare CPU");
    double windowSum = 0;
    double bareSum = 0;
    bool clean = true;
    for (int round = 1; round <= rounds; ++round) {
        // Window and bare runs alternate within each round, so a drift in the machine's load
        // touches both sides.
        const WindowFigures w = MeasureWindow({}, 921600, warmUp, seconds);
        const BareFigures b = MeasureBare(warmUp, seconds);
        windowSum += w.bytesPerSecond;
        bareSum += b.bytesPerSecond;
        // One dirty round, window or bare, fails the mode.
        clean = clean && w.logFault.empty() && b.mismatches == 0;
        std::printf("%6d %14.0f %14.0f %8.1f%% %10.0f%% %10.0f%%\n", round, w.bytesPerSecond,
                    b.bytesPerSecond, 100 * w.bytesPerSecond / b.bytesPerSecond, 100 * w.cpuShare,
                    100 * b.cpuShare);
        PrintThreads(w);
        if (!w.logFault.empty())
            std::printf("    window log: %s\n", w.logFault.c_str());
        if (b.mismatches != 0)
            std::printf("    bare loop: %lld mismatches\n", static_cast<long long>(b.mismatches));
        std::fflush(stdout);
    }
    // A ratio of totals, not a mean of per-round ratios: rounds of 90/100 and 100/100 give 190/200
    // = 95%.
    const double ratio = windowSum / bareSum;
    const bool met = ratio >= 0.90 && clean;
    std::printf("%6s %14.0f %14.0f %8.1f%%  %s\n", "mean", windowSum / rounds, bareSum / rounds,
                100 * ratio, Verdict(met));
    return met ? 0 : 1;
}

int SlowCost(double seconds) {
    constexpr int baud = 115200;
    constexpr double warmUp = 3;
    std::printf("slow-cost: the window on a clean loop, plug paced at %d baud, %.0f s warm-up then "
                "%.0f s measured; CPU = this process's user+sys (getrusage) over wall time, the "
                "plug excluded; target < 2%% of one core\n",
                baud, warmUp, seconds);
    const WindowFigures f = MeasureWindow({"--baud", std::to_string(baud)}, baud, warmUp, seconds);
    // CPU share is this process's alone; the plug is reported apart and is not judged.
    const bool met = f.cpuShare < 0.02 && f.logFault.empty();
    std::printf("%12s %12s  %s\n", "read B/s", "CPU core", "verdict");
    std::printf("%12.0f %11.2f%%  %s\n", f.bytesPerSecond, 100 * f.cpuShare, Verdict(met));
    if (!f.logFault.empty())
        std::printf("    log: %s\n", f.logFault.c_str());
    // The plug's own threads, for comparison: it handles the same bytes in portions of its own.
    PrintThreads(f);
    return met ? 0 : 1;
}

} // namespace load
