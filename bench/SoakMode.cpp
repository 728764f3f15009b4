// The soak mode: a clean loop for M minutes; no mismatch, the counters in step, memory flat.
#include "LoadDriver.h"
#include "LoadModes.h"

#include "LoopPlug.h"

#include <QRegularExpression>

#include <cstdio>
#include <string>

namespace load {

// Runs the window against a paced loop-back plug for `minutes`, prints a row at each whole minute,
// then prints and judges three checks; returns 0 only when all three pass, otherwise 1.
int Soak(double minutes) {
    constexpr int baud = 921600;
    // The printed byte rate is baud / 10, so 921,600 baud shows as 92,160 bytes/s.
    std::printf("soak: the window on a clean loop, plug paced at %d baud (%d bytes/s), %.1f min, "
                "Start and Stop by the buttons\n",
                baud, baud / 10, minutes);
    std::fflush(stdout);
    LoopPlug plug({"--baud", std::to_string(baud)});
    Window window;
    // Taken before Start, so the minute deadlines and `wall` include the time Start itself takes.
    const auto start = Clock::now();
    window.Start(plug.Device(), baud);

    std::printf("%8s %14s %14s %12s %10s\n", "minute", "bytes written", "bytes read",
                "read bytes/s", "RSS MB");
    double firstMinuteRss = 0;
    long long lastRead = 0;
    auto lastAt = start;
    // Only whole minutes get a row: 2.5 minutes prints rows 1 and 2, and the last half minute runs
    // at 43.
    for (int minute = 1; minute <= static_cast<int>(minutes); ++minute) {
        // Each deadline is counted from `start`, so the time spent printing a row does not push
        // later rows back.
        RunFor(start + After(60.0 * minute) - Clock::now());
        const double rss = ResidentBytes() / 1e6;
        // With minutes under 1 no row runs, firstMinuteRss stays 0 and growth below is the whole
        // end RSS.
        if (minute == 1)
            firstMinuteRss = rss;
        const long long read = window.Read();
        std::printf("%8d %14lld %14lld %12.0f %10.1f\n", minute, window.Written(), read,
                    (read - lastRead) / SecondsF(Clock::now() - lastAt).count(), rss);
        std::fflush(stdout);
        lastRead = read;
        lastAt = Clock::now();
    }
    RunFor(start + After(60.0 * minutes) - Clock::now());
    const double endRss = ResidentBytes() / 1e6;
    const double stopSeconds = window.Stop();
    const double wall = SecondsSince(start);

    const QStringList log = window.Log();
    const long long written = window.Written();
    const long long read = window.Read();
    const long long behind = written - read;
    // A clean log needs both no fault from LogFault and no line containing "Mismatch".
    const std::string logFault = LogFault(log, {});
    const qsizetype mismatchLines = log.filter(QStringLiteral("Mismatch")).size();
    const bool cleanLog = logFault.empty() && mismatchLines == 0;
    constexpr long long driverQueue = 131074;
    // Read may trail written by up to 131,074 bytes but never pass it.
    const bool inStep = written >= read && behind <= driverQueue;
    const double growth = endRss - firstMinuteRss;
    // For example, 40.0 -> 44.9 MB passes and 40.0 -> 45.1 MB fails.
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

} // namespace load
