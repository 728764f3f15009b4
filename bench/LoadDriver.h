// What every mode of loopback_load drives and measures with: clocks, the event loop, the window
// and the summaries of a run; the process's figures (ProcFigures.h) and the check of a test's log
// (LogGrammar.h) come with it.
#pragma once

#include "LogGrammar.h"
#include "MainUnit.h"
#include "ProcFigures.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace load {

using Clock = std::chrono::steady_clock;
using SecondsF = std::chrono::duration<double>;

Clock::duration After(double seconds);
double SecondsSince(Clock::time_point start);

// ---- The event loop, run as the application runs it between clicks ----

void RunFor(Clock::duration duration);
// Runs the event loop until `done` holds, looking every 10 ms; false if `limit` passed first.
bool RunUntil(const std::function<bool()>& done, Clock::duration limit);

// ---- The window ----

// A fresh window, shown, driven through its controls and read as the user reads it.
class Window {
public:
    // What the window's time-out field holds when it opens.
    static inline const QString DefaultTimeout = QStringLiteral("2.4");

    Window();

    TMainForm& Form() { return *form_; }

    void Start(const std::string& port, int baud, const QString& timeout = DefaultTimeout);
    // Clicks Stop; returns how long the click took to come back.
    double Stop();
    double Close();

    // The counters' totals; 0 while they are blank.
    long long Written() const;
    long long Read() const;

    QStringList Log() const;

private:
    std::unique_ptr<TMainForm> form_;
};

// ---- Summaries ----

double Median(std::vector<double> values);
double Max(const std::vector<double>& values);
const char* Verdict(bool met);

} // namespace load
