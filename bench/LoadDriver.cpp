// The clocks, process figures, event loop, window and log check that the modes share.
#include "LoadDriver.h"

#include "WindowDriver.h"

#include "LogRelay.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QTest>
#include <QTimer>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace load {

Clock::duration After(double seconds) {
    return std::chrono::duration_cast<Clock::duration>(SecondsF(seconds));
}

double SecondsSince(Clock::time_point start) {
    return SecondsF(Clock::now() - start).count();
}

// ---- The process as the operating system sees it ----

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

namespace {

double Seconds(const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

double UserAndSystemSeconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
}

} // namespace

double CpuSeconds() {
    return UserAndSystemSeconds(RUSAGE_SELF);
}

double ChildrenCpuSeconds() {
    return UserAndSystemSeconds(RUSAGE_CHILDREN);
}

int ThreadCount() {
    const std::filesystem::directory_iterator tasks("/proc/self/task");
    return static_cast<int>(std::distance(begin(tasks), end(tasks)));
}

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

// ---- The event loop ----

// A time already past runs the loop once: a timer refuses a negative interval and would never
// end the loop.
void RunFor(Clock::duration duration) {
    QEventLoop loop;
    const auto interval = std::max(std::chrono::ceil<std::chrono::milliseconds>(duration),
                                   std::chrono::milliseconds(0));
    QTimer::singleShot(interval, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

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

Window::Window() : form_(ShowNewWindow()) {
    QCoreApplication::processEvents();
}

void Window::Start(const std::string& port, int baud, const QString& timeout) {
    StartTest(*form_, QString::fromStdString(port), QString::number(baud), timeout);
}

double Window::Stop() {
    const auto start = Clock::now();
    QTest::mouseClick(form_->StopButton, Qt::LeftButton);
    return SecondsSince(start);
}

double Window::Close() {
    const auto start = Clock::now();
    form_->close();
    return SecondsSince(start);
}

long long Window::Written() const {
    return Count(form_->BytesWrittenLabel);
}

long long Window::Read() const {
    return Count(form_->BytesReadLabel);
}

QStringList Window::Log() const {
    return LogLines(*form_);
}

// The window writes "", then "Reading..." and "Writing..." in either order, the mismatches,
// "READ TIMEOUT" at most once, "<n> mismatches", and "Done." last; "Stopping..." comes anywhere
// after the head. A flood may leave mismatch lines and "Stopping..." out of the log (or out of
// the relay's queue), and only then, with one "... <k> lines left out ..." after the head that
// counts at least the mismatch lines missing, may the log show fewer mismatches than n.
std::string LogFault(const QStringList& lines, const Expected& expected, const QString& totals) {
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
    static const QRegularExpression onItsWayLine(QStringLiteral(
        "^\\d+ bytes written were still on their way back when Stop closed the port\\.$"));
    if (!totals.isEmpty() && (lines.size() < 2 || lines[lines.size() - 2] != totals))
        return fault("no '" + totals.toStdString() + "' before Done.");
    // A paced line can hold more than Stop waits for: those bytes were late, not lost.
    const bool totalsEnd =
        !totals.isEmpty() ||
        (lines.size() >= 2 && onItsWayLine.match(lines[lines.size() - 2]).hasMatch());
    for (qsizetype i = tally + 1; i + (totalsEnd ? 2 : 1) < lines.size(); ++i) {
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

// ---- Summaries ----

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

} // namespace load
