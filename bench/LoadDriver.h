// What every mode of loopback_load drives and measures with: clocks, process figures, the event
// loop, the window, the check of its log and the summaries of a run.
#pragma once

#include "MainUnit.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace load {

using Clock = std::chrono::steady_clock;
using SecondsF = std::chrono::duration<double>;

Clock::duration After(double seconds);
double SecondsSince(Clock::time_point start);

// ---- The process as the operating system sees it ----

// Resident memory now, not the peak: what a leak makes grow.
double CurrentRssMB();
double PeakRssMB();
// User and system time of every thread of this process; the plug is a child and not counted.
double CpuSeconds();
// Of the plugs that have ended.
double ChildrenCpuSeconds();
int ThreadCount();

// Run time and wake-ups of one thread of this process, as the scheduler counts them.
struct ThreadTimes {
    double cpuSeconds = 0;
    long wakeUps = 0; // voluntary context switches: each a sleep and a wake-up
};

// Every thread of this process, by its id.
std::map<long, ThreadTimes> ThreadSnapshot();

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

// What a test's log must say.
struct Expected {
    enum class Timeout { Never, Maybe, Always } timeout = Timeout::Maybe;
    bool mismatches = false;
};

// Checks the log of one test from Start to Stop; returns what is wrong, empty if nothing is.
// `totals` is the line just before "Done." that names a difference between the bytes written
// and read, where the test must end with one; a clean line ends without.
std::string LogFault(const QStringList& lines, const Expected& expected,
                     const QString& totals = {});

// ---- Summaries ----

double Median(std::vector<double> values);
double Max(const std::vector<double>& values);
const char* Verdict(bool met);

} // namespace load
