// loopback_load: the whole tool under load, driven through its window (offscreen) against the
// virtual loop-back plug, as a technician would run it.
//
//     loopback_load soak       [--minutes M]    clean loop at 921,600 baud for M minutes (60):
//                                               no mismatch, counters agree, memory flat
//     loopback_load line-rate  [--seconds S]    bytes read per second at 115,200, 921,600 and
//                                               3,000,000 baud against baud/10 (S = 30)
//     loopback_load unpaced    [--seconds S] [--rounds N]
//                                               the window's bytes per second against a bare
//                                               writer and reader on the same plug, alternated
//                                               (S = 10, N = 3)
//     loopback_load slow-cost  [--seconds S]    the process's CPU share at 115,200 baud (S = 30)
//     loopback_load flood      [--seconds S | --minutes M]
//                                               every byte corrupted: click latency, Stop time
//                                               and peak memory (S = 60)
//     loopback_load faults     [--repeat N]     each fault N times (20): the plug vanishing, a
//                                               stall at Stop, Stop in a flood, the window
//                                               closed, Start again after a failed open
//
// Each mode prints its settings and a table, and exits with 1 when a target is missed or a
// check fails. Run it offscreen (it chooses that platform itself unless QT_QPA_PLATFORM is set).
#include "Application.h"
#include "ComThreads.h"
#include "LogRelay.h"
#include "LoopPlug.h"
#include "MainUnit.h"
#include "SequenceCheck.h"
#include "SerBlocking.h"

#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using SecondsF = std::chrono::duration<double>;

Clock::duration After(double seconds) {
    return std::chrono::duration_cast<Clock::duration>(SecondsF(seconds));
}

double SecondsSince(Clock::time_point start) {
    return SecondsF(Clock::now() - start).count();
}

// ---- The process as the operating system sees it ----

// Resident memory now, not the peak: what a leak makes grow.
double CurrentRssMB() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    long resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1e6;
}

double PeakRssMB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) * 1024 / 1e6;
}

double Seconds(const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

// User and system time of every thread of this process; the plug is a child and not counted.
double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
}

int ThreadCount() {
    const std::filesystem::directory_iterator tasks("/proc/self/task");
    return static_cast<int>(std::distance(begin(tasks), end(tasks)));
}

// Run time and wake-ups of one thread of this process, as the scheduler counts them.
struct ThreadTimes {
    double cpuSeconds = 0;
    long wakeUps = 0; // voluntary context switches: each a sleep and a wake-up
};

std::map<long, ThreadTimes> ThreadSnapshot() {
    std::map<long, ThreadTimes> threads;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        ThreadTimes& times = threads[std::stol(task.path().filename().string())];
        std::ifstream schedstat(task.path() / "schedstat");
        double ns = 0;
        schedstat >> ns;
        times.cpuSeconds = ns / 1e9;
        std::ifstream status(task.path() / "status");
        for (std::string line; std::getline(status, line);) {
            if (line.starts_with("voluntary_ctxt_switches:"))
                times.wakeUps = std::stol(line.substr(line.find(':') + 1));
        }
    }
    return threads;
}

// Of the plugs that have ended.
double ChildrenCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
}

bool PortOpens(const std::string& device) {
    const PortHandle port = OpenComDevice(device, 115200, 100);
    return port != INVALID_HANDLE_VALUE && CloseComPort(port);
}

// ---- The event loop, run as the application runs it between clicks ----

// A time already past runs the loop once: a timer refuses a negative interval and would never
// end the loop.
void RunFor(Clock::duration duration) {
    QEventLoop loop;
    const auto interval = std::max(std::chrono::ceil<std::chrono::milliseconds>(duration),
                                   std::chrono::milliseconds(0));
    QTimer::singleShot(interval, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

// Runs the event loop until `done` holds, looking every 10 ms; false if `limit` passed first.
bool RunUntil(const std::function<bool()>& done, Clock::duration limit) {
    if (done())
        return true;
    const auto deadline = Clock::now() + limit;
    QEventLoop loop;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, &loop, [&] {
        if (done() || Clock::now() >= deadline)
            loop.quit();
    });
    look.start(10);
    loop.exec();
    return done();
}

// ---- The window ----

// A fresh window, shown, driven through its controls and read as the user reads it.
class Window {
public:
    Window() : form_(std::make_unique<TMainForm>()) {
        form_->show();
        QCoreApplication::processEvents();
    }

    TMainForm& Form() { return *form_; }

    void Start(const std::string& port, int baud, const QString& timeout = QStringLiteral("2.4")) {
        form_->PortEdit->setText(QString::fromStdString(port));
        form_->BaudEdit->setText(QString::number(baud));
        form_->TimeoutEdit->setText(timeout);
        QTest::mouseClick(form_->StartButton, Qt::LeftButton);
    }

    // Clicks Stop; returns how long the click took to come back.
    double Stop() {
        const auto start = Clock::now();
        QTest::mouseClick(form_->StopButton, Qt::LeftButton);
        return SecondsSince(start);
    }

    double Close() {
        const auto start = Clock::now();
        form_->close();
        return SecondsSince(start);
    }

    // The counters wrap at 32 bits, as the workers' totals do.
    std::uint32_t Written() const { return Counter(form_->BytesWrittenLabel); }
    std::uint32_t Read() const { return Counter(form_->BytesReadLabel); }

    QStringList Log() const {
        QStringList lines = form_->LogMemo->toPlainText().split(QLatin1Char('\n'));
        if (!lines.isEmpty() && lines.back().isEmpty())
            lines.removeLast();
        return lines;
    }

private:
    static std::uint32_t Counter(const QLabel* label) {
        return static_cast<std::uint32_t>(label->text().toLongLong());
    }

    std::unique_ptr<TMainForm> form_;
};

// What a test's log must say.
struct Expected {
    enum class Timeout { Never, Maybe, Always } timeout = Timeout::Maybe;
    bool mismatches = false;
};

// Checks the log of one test from Start to Stop; returns what is wrong, empty if nothing is.
// The window writes "", then "Reading..." and "Writing..." in either order, the mismatches,
// "READ TIMEOUT" at most once, "<n> mismatches", and "Done." last; "Stopping..." comes anywhere
// after the head. A flood may leave mismatch lines and "Stopping..." out of the log (or out of
// the relay's queue), and only then, with one "... <k> lines left out ..." after the head that
// counts at least the mismatch lines missing, may the log show fewer mismatches than n.
std::string LogFault(const QStringList& lines, const Expected& expected) {
    static const QRegularExpression mismatchLine(
        QStringLiteral("^Mismatch, [0-9A-F]{2} <> [0-9A-F]{2}$"));
    static const QRegularExpression tallyLine(QStringLiteral("^(\\d+) mismatches$"));
    static const QRegularExpression leftOutLine(
        QStringLiteral("^\\.\\.\\. (\\d+) lines left out \\.\\.\\.$"));
    const auto fault = [&lines](const std::string& what) {
        return what + " (" + std::to_string(lines.size()) + " lines, last '" +
               (lines.isEmpty() ? std::string() : lines.back().toStdString()) + "')";
    };
    if (lines.isEmpty() || lines.back() != QLatin1String("Done."))
        return fault("does not end in Done.");
    const qsizetype tally = lines.indexOf(tallyLine);
    if (tally < 0 || lines.lastIndexOf(tallyLine) != tally)
        return fault("not one '<n> mismatches'");
    const long long counted = tallyLine.match(lines[tally]).captured(1).toLongLong();
    for (qsizetype i = tally + 1; i + 1 < lines.size(); ++i) {
        if (lines[i] != QLatin1String("Stopping..."))
            return fault("'" + lines[i].toStdString() + "' after the tally");
    }
    const long long shown = lines.filter(mismatchLine).size();
    const qsizetype marker = lines.indexOf(leftOutLine);
    if (marker >= 0 && (lines.lastIndexOf(leftOutLine) != marker || marker > tally))
        return fault("not one '... <k> lines left out ...' before the tally");
    const bool cut = marker >= 0;
    const long long leftOut = cut ? leftOutLine.match(lines[marker]).captured(1).toLongLong() : 0;
    // Lines queued before Stop reach the log after its "Stopping...", which a flood's last lines
    // can push out.
    const qsizetype stopping = lines.count(QStringLiteral("Stopping..."));
    if (stopping != 1 && !(cut && stopping == 0))
        return fault("not one Stopping...");
    if (shown > counted || shown + leftOut < counted)
        return fault(std::to_string(shown) + " mismatch lines and " + std::to_string(leftOut) +
                     " left out for " + std::to_string(counted));
    if (expected.mismatches != (counted > 0))
        return fault(std::to_string(counted) + " mismatches");

    qsizetype body = 0;
    const bool fullHead =
        lines.size() >= 3 && lines[0].isEmpty() &&
        QSet<QString>{lines[1], lines[2]} ==
            QSet<QString>{QStringLiteral("Reading..."), QStringLiteral("Writing...")};
    if (fullHead) {
        body = 3;
    } else if (cut) {
        while (body < tally &&
               (lines[body].isEmpty() || lines[body] == QLatin1String("Reading...") ||
                lines[body] == QLatin1String("Writing...")))
            ++body;
    } else {
        return fault("no '', Reading..., Writing... at the head");
    }
    bool timedOut = false;
    for (qsizetype i = body; i < tally; ++i) {
        const QString& line = lines[i];
        if (line == QLatin1String("Stopping...") || i == marker)
            continue;
        if (line == QLatin1String("READ TIMEOUT") && !timedOut) {
            timedOut = true;
            continue;
        }
        if (timedOut || !mismatchLine.match(line).hasMatch())
            return fault("'" + line.toStdString() + "' at line " + std::to_string(i + 1));
    }
    if (timedOut ? expected.timeout == Expected::Timeout::Never
                 : expected.timeout == Expected::Timeout::Always)
        return fault(timedOut ? "an unexpected READ TIMEOUT" : "no READ TIMEOUT");
    return {};
}

double Median(std::vector<double> values) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t mid = values.size() / 2;
    return values.size() % 2 != 0 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

double Max(const std::vector<double>& values) {
    return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

const char* Verdict(bool met) {
    return met ? "met" : "MISSED";
}

// ---- Settings ----

struct Settings {
    double seconds = 0; // 0: the mode's own default
    int rounds = 3;
    int repeat = 20;
};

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

WindowFigures MeasureWindow(const std::vector<std::string>& plugOptions, int baud,
                            double warmUpSeconds, double seconds) {
    WindowFigures figures;
    const double plugCpuBefore = ChildrenCpuSeconds();
    const auto plugStart = Clock::now();
    {
        LoopPlug plug(plugOptions);
        Window window;
        window.Start(plug.Device(), baud);
        RunFor(After(warmUpSeconds));
        const std::uint32_t readBefore = window.Read();
        const double cpuBefore = CpuSeconds();
        const std::map<long, ThreadTimes> threadsBefore = ThreadSnapshot();
        const auto start = Clock::now();
        RunFor(After(seconds));
        const std::uint32_t read = window.Read() - readBefore;
        const double cpu = CpuSeconds() - cpuBefore;
        const std::map<long, ThreadTimes> threadsAfter = ThreadSnapshot();
        const double elapsed = SecondsSince(start);
        window.Stop();
        figures.bytesPerSecond = read / elapsed;
        figures.cpuShare = cpu / elapsed;
        for (const auto& [tid, after] : threadsAfter) {
            const auto before = threadsBefore.find(tid);
            if (before == threadsBefore.end())
                continue;
            figures.threads.push_back(
                {tid == getpid(), (after.cpuSeconds - before->second.cpuSeconds) / elapsed,
                 static_cast<double>(after.wakeUps - before->second.wakeUps) / elapsed});
        }
        figures.logFault = LogFault(window.Log(), {});
    }
    figures.plugCpuShare = (ChildrenCpuSeconds() - plugCpuBefore) / SecondsSince(plugStart);
    return figures;
}

// The same traffic with no window: a writer thread sending the 256-byte block without pause, and
// a reader reading up to 256 bytes with the workers' 100 ms time-out and checking the sequence.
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
        while (!stop && WriteComPort(port, block) != 0) {
        }
    });
    TSequenceCheck check;
    const auto readFor = [&](double limit) {
        const auto start = Clock::now();
        std::uint64_t bytes = 0;
        while (SecondsSince(start) < limit) {
            const std::string data = ReadComPort(port, 256);
            check.Feed(data, [](const std::string&) {});
            bytes += data.size();
        }
        return static_cast<double>(bytes) / SecondsSince(start);
    };
    readFor(warmUpSeconds);
    const double cpuBefore = CpuSeconds();
    const auto start = Clock::now();
    const double rate = readFor(seconds);
    const double cpuShare = (CpuSeconds() - cpuBefore) / SecondsSince(start);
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

// ---- Modes ----

int Soak(double minutes) {
    constexpr int baud = 921600;
    std::printf("soak: the window on a clean loop, plug paced at %d baud (%d bytes/s), %.1f min, "
                "Start and Stop by the buttons\n",
                baud, baud / 10, minutes);
    std::fflush(stdout);
    LoopPlug plug({"--baud", std::to_string(baud)});
    Window window;
    const auto start = Clock::now();
    window.Start(plug.Device(), baud);

    std::printf("%8s %14s %14s %12s %10s\n", "minute", "bytes written", "bytes read",
                "read bytes/s", "RSS MB");
    double firstMinuteRss = 0;
    std::uint32_t lastRead = 0;
    auto lastAt = start;
    for (int minute = 1; minute <= static_cast<int>(minutes); ++minute) {
        RunFor(start + After(60.0 * minute) - Clock::now());
        const double rss = CurrentRssMB();
        if (minute == 1)
            firstMinuteRss = rss;
        const std::uint32_t read = window.Read();
        std::printf("%8d %14u %14u %12.0f %10.1f\n", minute, window.Written(), read,
                    (read - lastRead) / SecondsF(Clock::now() - lastAt).count(), rss);
        std::fflush(stdout);
        lastRead = read;
        lastAt = Clock::now();
    }
    RunFor(start + After(60.0 * minutes) - Clock::now());
    const double endRss = CurrentRssMB();
    const double stopSeconds = window.Stop();
    const double wall = SecondsSince(start);

    const QStringList log = window.Log();
    const std::uint32_t written = window.Written();
    const std::uint32_t read = window.Read();
    const std::uint32_t behind = written - read;
    const std::string logFault = LogFault(log, {});
    const qsizetype mismatchLines = log.filter(QStringLiteral("Mismatch")).size();
    const bool cleanLog = logFault.empty() && mismatchLines == 0;
    constexpr std::uint32_t driverQueue = 131074;
    const bool inStep = written >= read && behind <= driverQueue;
    const double growth = endRss - firstMinuteRss;
    const bool flat = growth <= 5.0;

    std::printf("\nran %.1f s, Stop took %.3f s, mean %.0f bytes/s read\n", wall, stopSeconds,
                read / wall);
    std::printf("%-44s %-32s %s\n", "check", "measured", "verdict");
    std::printf("%-44s %-32s %s\n", "0 mismatches, no Mismatch line",
                (log.filter(QRegularExpression(QStringLiteral("^\\d+ mismatches$"))).join(' ') +
                 QStringLiteral(", %1 Mismatch lines").arg(mismatchLines))
                    .toLocal8Bit()
                    .constData(),
                Verdict(cleanLog));
    if (!logFault.empty())
        std::printf("    log: %s\n", logFault.c_str());
    std::printf(
        "%-44s %-32s %s\n", "bytes read within 131074 of bytes written",
        (std::to_string(written) + " - " + std::to_string(read) + " = " + std::to_string(behind))
            .c_str(),
        Verdict(inStep));
    char memory[64];
    std::snprintf(memory, sizeof memory, "%.1f -> %.1f MB (%+.1f)", firstMinuteRss, endRss, growth);
    std::printf("%-44s %-32s %s\n", "RSS at the end within 5 MB of minute 1", memory,
                Verdict(flat));
    const bool passed = cleanLog && inStep && flat;
    std::printf("soak %s\n", passed ? "PASSED" : "FAILED");
    return passed ? 0 : 1;
}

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
        const double share = f.bytesPerSecond / (baud / 10.0);
        const bool met = share >= 0.99 && f.logFault.empty();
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
        const WindowFigures w = MeasureWindow({}, 921600, warmUp, seconds);
        const BareFigures b = MeasureBare(warmUp, seconds);
        windowSum += w.bytesPerSecond;
        bareSum += b.bytesPerSecond;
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
    const bool met = f.cpuShare < 0.02 && f.logFault.empty();
    std::printf("%12s %12s  %s\n", "read B/s", "CPU core", "verdict");
    std::printf("%12.0f %11.2f%%  %s\n", f.bytesPerSecond, 100 * f.cpuShare, Verdict(met));
    if (!f.logFault.empty())
        std::printf("    log: %s\n", f.logFault.c_str());
    // The plug, for comparison, handles the same bytes in the same 2 ms portions.
    PrintThreads(f);
    return met ? 0 : 1;
}

// Clicks the Start button (which does nothing while a test runs) the way a user's click
// arrives: posted, behind whatever the window has not handled yet. One click is out at a time;
// its latency runs from posting the press to the end of the button's handler.
class ClickProbe {
public:
    ClickProbe(QPushButton* button, std::chrono::milliseconds interval) : button_(button) {
        // Connected after the window's own handler, so this runs once that has returned.
        QObject::connect(button_, &QPushButton::clicked, &timer_, [this] {
            if (!posted_)
                return;
            latencies_.push_back(SecondsSince(*posted_));
            posted_.reset();
        });
        QObject::connect(&timer_, &QTimer::timeout, &timer_, [this] { Post(); });
        timer_.start(interval);
    }

    // Stops clicking and waits for the last click; false if it never came through.
    bool Finish() {
        timer_.stop();
        return RunUntil([this] { return !posted_; }, std::chrono::seconds(5));
    }

    const std::vector<double>& Latencies() const { return latencies_; }

private:
    void Post() {
        if (posted_)
            return;
        const QPointF at = QRectF(button_->rect()).center();
        const QPointF global = button_->mapToGlobal(at);
        posted_ = Clock::now();
        QCoreApplication::postEvent(button_, new QMouseEvent(QEvent::MouseButtonPress, at, global,
                                                             Qt::LeftButton, Qt::LeftButton,
                                                             Qt::NoModifier));
        QCoreApplication::postEvent(button_,
                                    new QMouseEvent(QEvent::MouseButtonRelease, at, global,
                                                    Qt::LeftButton, Qt::NoButton, Qt::NoModifier));
    }

    QPushButton* button_;
    QTimer timer_;
    std::optional<Clock::time_point> posted_;
    std::vector<double> latencies_;
};

int Flood(double seconds) {
    constexpr auto clickInterval = std::chrono::milliseconds(500);
    std::printf("flood: plug unpaced with --corrupt 1 (every byte a mismatch line), %.0f s; a "
                "posted click on Start every %lld ms; targets: click < 200 ms, Stop < 1 s, peak "
                "RSS < 200 MB\n",
                seconds, static_cast<long long>(clickInterval.count()));
    std::fflush(stdout);
    LoopPlug plug({"--corrupt", "1"});
    Window window;
    const double idleRss = CurrentRssMB();
    window.Start(plug.Device(), 921600);
    ClickProbe probe(window.Form().StartButton, clickInterval);
    const auto start = Clock::now();
    double maxRss = 0;
    for (double at = 10; at < seconds; at += 10) {
        RunFor(start + After(at) - Clock::now());
        maxRss = std::max(maxRss, CurrentRssMB());
        std::printf(
            "  %4.0f s: %u bytes read, RSS %.1f MB, %zu clicks, median %.1f ms, max %.1f ms\n", at,
            window.Read(), CurrentRssMB(), probe.Latencies().size(),
            1000 * Median(probe.Latencies()), 1000 * Max(probe.Latencies()));
        std::fflush(stdout);
    }
    RunFor(start + After(seconds) - Clock::now());
    const bool lost = !probe.Finish();
    const std::uint32_t read = window.Read();
    const double stopSeconds = window.Stop();
    const std::vector<double> clicks = probe.Latencies();
    const double peak = PeakRssMB();
    const QStringList log = window.Log();
    const std::string logFault = LogFault(log, {Expected::Timeout::Maybe, true});

    std::printf("bytes read %u in %.0f s, %lld lines in the log\n", read, seconds,
                static_cast<long long>(log.size()));
    std::printf("%-34s %-30s %s\n", "figure", "measured", "verdict");
    char text[96];
    const bool clickMet = !clicks.empty() && Max(clicks) < 0.2 && !lost;
    std::snprintf(text, sizeof text, "median %.1f ms, max %.1f ms, n=%zu%s", 1000 * Median(clicks),
                  1000 * Max(clicks), clicks.size(), lost ? ", 1 lost" : "");
    std::printf("%-34s %-30s %s\n", "click to handled", text, Verdict(clickMet));
    std::snprintf(text, sizeof text, "%.3f s", stopSeconds);
    std::printf("%-34s %-30s %s\n", "Stop click to return", text, Verdict(stopSeconds < 1));
    std::snprintf(text, sizeof text, "%.1f MB (idle %.1f, max now %.1f)", peak, idleRss, maxRss);
    std::printf("%-34s %-30s %s\n", "peak RSS (ru_maxrss)", text, Verdict(peak < 200));
    std::printf("%-34s %-30s %s\n", "log follows the design",
                logFault.empty() ? "yes" : logFault.substr(0, 30).c_str(),
                Verdict(logFault.empty()));
    if (!logFault.empty())
        std::printf("    log: %s\n", logFault.c_str());
    return clickMet && stopSeconds < 1 && peak < 200 && logFault.empty() ? 0 : 1;
}

// ---- Faults ----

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

bool ReadHasBegun(Window& window) {
    return RunUntil([&window] { return window.Read() > 0; }, std::chrono::seconds(10));
}

FaultResult PlugVanishes() {
    LoopPlug plug({"--vanish-after", "0.5"});
    Window window;
    const int threads = ThreadCount();
    window.Start(plug.Device(), 921600, QStringLiteral("1"));
    if (!ReadHasBegun(window))
        return {"nothing read"};
    // The reader ends by itself once the plug has gone.
    if (!plug.WaitForExit(std::chrono::seconds(10)) ||
        !RunUntil(
            [&window] { return window.Log().filter(QStringLiteral(" mismatches")).size() > 0; },
            std::chrono::seconds(10)))
        return {"the reader did not end"};
    const double stop = window.Stop();
    return {
        Joined(LogFault(window.Log(), {Expected::Timeout::Always, false}), Aftermath(threads, {})),
        stop};
}

FaultResult StallAtStop() {
    LoopPlug plug({"--stall-after", "0.3"});
    Window window;
    const int threads = ThreadCount();
    window.Start(plug.Device(), 921600, QStringLiteral("60"));
    if (!ReadHasBegun(window))
        return {"nothing read"};
    // Stalled once the writer's total stops moving: its write is then blocked in the port.
    for (std::uint32_t before = window.Written(), look = 0;; ++look) {
        if (look == 50)
            return {"the writer never stalled"};
        RunFor(std::chrono::milliseconds(200));
        const std::uint32_t now = window.Written();
        if (now == before)
            break;
        before = now;
    }
    const double stop = window.Stop();
    return {Joined(LogFault(window.Log(), {}), Aftermath(threads, plug.Device())), stop};
}

FaultResult StopInFlood() {
    LoopPlug plug({"--corrupt", "1"});
    Window window;
    const int threads = ThreadCount();
    window.Start(plug.Device(), 921600);
    if (!ReadHasBegun(window))
        return {"nothing read"};
    RunFor(std::chrono::milliseconds(500));
    const double stop = window.Stop();
    return {Joined(LogFault(window.Log(), {Expected::Timeout::Maybe, true}),
                   Aftermath(threads, plug.Device())),
            stop};
}

FaultResult WindowClosed() {
    LoopPlug plug;
    Window window;
    const int threads = ThreadCount();
    window.Start(plug.Device(), 921600);
    if (!ReadHasBegun(window))
        return {"nothing read"};
    const double close = window.Close();
    return {Joined(LogFault(window.Log(), {}), Aftermath(threads, plug.Device())), close};
}

FaultResult StartAfterFailedOpen() {
    Window window;
    const int threads = ThreadCount();
    const std::string port = "/dev/no-such-port";
    window.Start(port, 921600);
    QTest::mouseClick(window.Form().StartButton, Qt::LeftButton);
    const QString failed = QStringLiteral("Failed to open /dev/no-such-port.");
    const QStringList log = window.Log();
    const std::string logFault = log == QStringList{QString(), failed, QString(), failed}
                                     ? std::string()
                                     : "log '" + log.join(QLatin1Char('|')).toStdString() + "'";
    return {Joined(logFault, Aftermath(threads, {}))};
}

int Faults(int repeat) {
    struct Kind {
        const char* name;
        FaultResult (*run)();
    };
    const Kind kinds[] = {
        {"plug vanishes mid-test (--vanish-after 0.5)", PlugVanishes},
        {"stall, then Stop (--stall-after 0.3)", StallAtStop},
        {"Stop in a flood (--corrupt 1)", StopInFlood},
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

[[noreturn]] void Usage() {
    std::fputs("usage: loopback_load soak [--minutes M]\n"
               "       loopback_load line-rate [--seconds S]\n"
               "       loopback_load unpaced [--seconds S] [--rounds N]\n"
               "       loopback_load slow-cost [--seconds S]\n"
               "       loopback_load flood [--seconds S | --minutes M]\n"
               "       loopback_load faults [--repeat N]\n",
               stderr);
    std::exit(2);
}

double Positive(const char* text) {
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    if (end == text || *end != '\0' || !(value > 0))
        Usage();
    return value;
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    TApplication application(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() < 2)
        Usage();
    const std::string mode = args[1].toStdString();
    Settings settings;
    for (qsizetype i = 2; i < args.size(); ++i) {
        if (i + 1 == args.size())
            Usage();
        const QByteArray value = args[i + 1].toLocal8Bit();
        const QString& name = args[i++];
        if (name == QLatin1String("--seconds"))
            settings.seconds = Positive(value.constData());
        else if (name == QLatin1String("--minutes"))
            settings.seconds = 60 * Positive(value.constData());
        else if (name == QLatin1String("--rounds"))
            settings.rounds = static_cast<int>(Positive(value.constData()));
        else if (name == QLatin1String("--repeat"))
            settings.repeat = static_cast<int>(Positive(value.constData()));
        else
            Usage();
    }
    const auto seconds = [&settings](double otherwise) {
        return settings.seconds > 0 ? settings.seconds : otherwise;
    };
    if (mode == "soak")
        return Soak(seconds(3600) / 60);
    if (mode == "line-rate")
        return LineRate(seconds(30));
    if (mode == "unpaced")
        return Unpaced(seconds(10), settings.rounds);
    if (mode == "slow-cost")
        return SlowCost(seconds(30));
    if (mode == "flood")
        return Flood(seconds(60));
    if (mode == "faults")
        return Faults(settings.repeat);
    Usage();
}
