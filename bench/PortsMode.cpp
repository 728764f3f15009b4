// The ports mode: many ports at once, as a burn-in bench runs them, each port a window of its own
// (a process, as the tool runs one test at a time) with a paced plug of its own.
#include "LoadDriver.h"
#include "LoadModes.h"

#include "LoopPlug.h"

#include <QCoreApplication>
#include <QProcess>
#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace load {

namespace {

// Nanoseconds on the monotonic clock, which every process of the machine shares.
long long Ticks(Clock::time_point at) {
    // The child gets this count as text on its command line and turns it back with AtTicks, so
    // parent and children name the same instant.
    return std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
}

// Inverse of Ticks; if the clock's tick is coarser than a nanosecond, the cast truncates.
Clock::time_point AtTicks(long long ticks) {
    return Clock::time_point(
        std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(ticks)));
}

// What one window measured between the common start and end.
struct PortFigures {
    double share = 0;   // bytes read per second against baud/10
    double cpu = 0;     // the window process's CPU seconds in that time
    bool clean = false; // its log as the design has it
};

} // namespace

// The window starts and runs through the start-up time before `from`, so opening traffic falls
// outside the measured span; the counter and CPU time are read at each end of it.
int PortChild(const std::string& device, int baud, long long from, long long to) {
    Window window;
    window.Start(device, baud);
    RunFor(AtTicks(from) - Clock::now());
    const long long readBefore = window.Read();
    const double cpuBefore = CpuSeconds();
    const auto start = Clock::now();
    RunFor(AtTicks(to) - Clock::now());
    const double elapsed = SecondsSince(start);
    // Bytes per second as a fraction of baud/10, e.g. at 115200 baud the line gives 11520 B/s, and
    // reading 11405 B/s gives 0.99.
    const double share = static_cast<double>(window.Read() - readBefore) / elapsed / (baud / 10.0);
    const double cpu = CpuSeconds() - cpuBefore;
    window.Stop();
    const std::string fault = LogFault(window.Log(), {});
    if (!fault.empty())
        std::fprintf(stderr, "port %s: log %s\n", device.c_str(), fault.c_str());
    // This one line on stdout is what Ports parses with sscanf; the log fault goes to stderr so it
    // cannot spoil that line.
    std::printf("port %.6f %.6f %d\n", share, cpu / elapsed, fault.empty());
    return 0;
}

int Ports(int count, int baud, double seconds) {
    // Start-up time grows with the count: 3 s plus 0.1 s a window, so 20 windows get 5 s to open
    // before the common measured span begins.
    const double startUp = 3 + 0.1 * count;
    std::printf("ports: %d windows at once, one process and one plug paced at %d baud each; %.0f s "
                "to start them all, then %.0f s measured together; targets: every port >= 99%% of "
                "baud/10 (and at 115,200 baud all windows together < 40%% of one core); load %s\n",
                count, baud, startUp, seconds, LoadAverage().c_str());
    std::fflush(stdout);
    // Children's CPU covers only children already ended and waited for, so the baseline is taken
    // before any plug or window exists.
    const double childrenBefore = ChildrenCpuSeconds();
    std::vector<std::unique_ptr<LoopPlug>> plugs;
    for (int i = 0; i < count; ++i)
        plugs.push_back(
            std::make_unique<LoopPlug>(std::vector<std::string>{"--baud", std::to_string(baud)}));
    // Absolute times shared by all children, so every window measures the same span however late
    // its process started.
    const auto from = Clock::now() + After(startUp);
    const auto to = from + After(seconds);
    std::vector<std::unique_ptr<QProcess>> windows;
    for (const auto& plug : plugs) {
        auto window = std::make_unique<QProcess>();
        // The child's stderr passes straight through to this process's stderr, while its stdout is
        // kept for parsing.
        window->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        window->start(QCoreApplication::applicationFilePath(),
                      {QStringLiteral("port-child"), QString::fromStdString(plug->Device()),
                       QString::number(baud), QString::number(Ticks(from)),
                       QString::number(Ticks(to))});
        windows.push_back(std::move(window));
    }
    std::vector<PortFigures> ports;
    for (const auto& window : windows) {
        // The wait allows start-up plus the measured time plus 60 s, in milliseconds; its result
        // is not checked, and whatever output the child left is parsed regardless.
        window->waitForFinished(static_cast<int>(1000 * (startUp + seconds + 60)));
        PortFigures figures;
        int clean = 0;
        const QByteArray out = window->readAllStandardOutput();
        // Unless all three fields parse, `clean` stays false, so a child that printed nothing
        // counts as a port with a bad log.
        if (std::sscanf(out.constData(), "port %lf %lf %d", &figures.share, &figures.cpu, &clean) ==
            3)
            figures.clean = clean != 0;
        ports.push_back(figures);
    }
    // Every window has been waited for here, while the plugs still run, so this difference is the
    // windows' CPU alone.
    const double windowsCpu = ChildrenCpuSeconds() - childrenBefore;
    plugs.clear();
    // Whatever children's CPU appears after the plugs are destroyed is attributed to the plugs.
    const double plugsCpu = ChildrenCpuSeconds() - childrenBefore - windowsCpu;

    std::vector<double> shares;
    double together = 0;
    int met = 0;
    int clean = 0;
    for (const PortFigures& port : ports) {
        shares.push_back(port.share);
        // Each child reports CPU seconds per elapsed second, so the sum is in cores, e.g. 20
        // windows at 1.5% each give 0.30, under the 0.40 target.
        together += port.cpu;
        met += port.share >= 0.99 ? 1 : 0;
        clean += port.clean ? 1 : 0;
    }
    // The CPU target applies only at 115200 baud; at any other rate it counts as met.
    const bool cpuMet = baud != 115200 || together < 0.40;
    std::printf("%-40s %s\n", "bytes read, of baud/10",
                (std::to_string(met) + " of " + std::to_string(count) + " ports >= 99%").c_str());
    std::printf("    min %.2f%%, median %.2f%%, max %.2f%%\n",
                100 * *std::min_element(shares.begin(), shares.end()), 100 * Median(shares),
                100 * Max(shares));
    std::printf("%-40s %.1f%% of one core (%.2f%% a port)  %s\n", "all windows, measured time",
                100 * together, 100 * together / count, Verdict(cpuMet));
    std::printf("%-40s %.1f s of CPU in all (%.1f s the windows, %.1f s the plugs)\n",
                "over the processes' lives", windowsCpu + plugsCpu, windowsCpu, plugsCpu);
    std::printf("%-40s %d of %d\n", "logs as the design has them", clean, count);
    std::printf("load at the end %s\n", LoadAverage().c_str());
    const bool passed = met == count && cpuMet && clean == count;
    std::printf("verdict: %s\n", Verdict(passed));
    return passed ? 0 : 1;
}

} // namespace load
