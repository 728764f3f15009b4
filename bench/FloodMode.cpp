// The flood mode: every byte corrupted, with the click latency, Stop time, peak memory and the
// log kept while the flood runs.
#include "LoadDriver.h"
#include "LoadModes.h"

#include "LogRelay.h"
#include "LoopPlug.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextDocument>
#include <QTimer>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace load {

namespace {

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

} // namespace

int Flood(double seconds) {
    constexpr auto clickInterval = std::chrono::milliseconds(500);
    std::printf("flood: plug unpaced with --corrupt 1 (every byte a mismatch line), %.0f s; a "
                "posted click on Start every %lld ms; targets: click < 200 ms, Stop < 1.5 s (it "
                "takes the echo still out, up to 1 s), peak RSS < 200 MB, the running log full "
                "once it has filled\n",
                seconds, static_cast<long long>(clickInterval.count()));
    std::fflush(stdout);
    LoopPlug plug({"--corrupt", "1"});
    Window window;
    const double idleRss = ResidentBytes() / 1e6;
    window.Start(plug.Device(), 921600);
    ClickProbe probe(window.Form().StartButton, clickInterval);
    const auto start = Clock::now();
    double maxRss = 0;
    // The log's lines whenever the probe clicks, from the first time it is full: it keeps its
    // head, the marker and its newest lines while the flood runs, not only once it has ended.
    const QTextDocument& doc = *window.Form().LogMemo->document();
    const int fullLog = static_cast<int>(kMaxLogLines) + 1;
    int fewestLines = INT_MAX;
    QTimer logSampler;
    QObject::connect(&logSampler, &QTimer::timeout, [&] {
        const int lines = doc.blockCount() - 1;
        if (fewestLines != INT_MAX || lines >= fullLog)
            fewestLines = std::min(fewestLines, lines);
    });
    logSampler.start(clickInterval);
    for (double at = 10; at < seconds; at += 10) {
        RunFor(start + After(at) - Clock::now());
        maxRss = std::max(maxRss, ResidentBytes() / 1e6);
        std::printf("  %4.0f s: %lld bytes read, RSS %.1f MB, %zu clicks, median %.1f ms, max "
                    "%.1f ms, log %d lines\n",
                    at, window.Read(), ResidentBytes() / 1e6, probe.Latencies().size(),
                    1000 * Median(probe.Latencies()), 1000 * Max(probe.Latencies()),
                    doc.blockCount() - 1);
        std::fflush(stdout);
    }
    logSampler.stop();
    RunFor(start + After(seconds) - Clock::now());
    const bool lost = !probe.Finish();
    const long long read = window.Read();
    const double stopSeconds = window.Stop();
    const std::vector<double> clicks = probe.Latencies();
    const double peak = PeakResidentBytes() / 1e6;
    const QStringList log = window.Log();
    const std::string logFault = LogFault(log, {ExpectedLog::Timeout::Maybe, true});

    std::printf("bytes read %lld in %.0f s, %lld lines in the log\n", read, seconds,
                static_cast<long long>(log.size()));
    std::printf("%-34s %-30s %s\n", "figure", "measured", "verdict");
    char text[96];
    const bool clickMet = !clicks.empty() && Max(clicks) < 0.2 && !lost;
    std::snprintf(text, sizeof text, "median %.1f ms, max %.1f ms, n=%zu%s", 1000 * Median(clicks),
                  1000 * Max(clicks), clicks.size(), lost ? ", 1 lost" : "");
    std::printf("%-34s %-30s %s\n", "click to handled", text, Verdict(clickMet));
    std::snprintf(text, sizeof text, "%.3f s", stopSeconds);
    std::printf("%-34s %-30s %s\n", "Stop click to return", text, Verdict(stopSeconds < 1.5));
    const bool logKept = fewestLines == fullLog;
    std::snprintf(text, sizeof text, "fewest %d lines, of %d", fewestLines, fullLog);
    std::printf("%-34s %-30s %s\n", "running log, once full", text, Verdict(logKept));
    std::snprintf(text, sizeof text, "%.1f MB (idle %.1f, max now %.1f)", peak, idleRss, maxRss);
    std::printf("%-34s %-30s %s\n", "peak RSS (ru_maxrss)", text, Verdict(peak < 200));
    std::printf("%-34s %-30s %s\n", "log follows the design",
                logFault.empty() ? "yes" : logFault.substr(0, 30).c_str(),
                Verdict(logFault.empty()));
    if (!logFault.empty())
        std::printf("    log: %s\n", logFault.c_str());
    return clickMet && stopSeconds < 1.5 && logKept && peak < 200 && logFault.empty() ? 0 : 1;
}

} // namespace load
