// The clocks, event loop and window that the modes share.
#include "LoadDriver.h"

#include "WindowDriver.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <algorithm>

namespace load {

// Converts fractional seconds to the clock's own duration, truncating any part finer than one
// tick; callers add it to a start time to get an absolute deadline such as start + After(10).
Clock::duration After(double seconds) {
    return std::chrono::duration_cast<Clock::duration>(SecondsF(seconds));
}

double SecondsSince(Clock::time_point start) {
    return SecondsF(Clock::now() - start).count();
}

// ---- The event loop ----

// A time already past runs the loop once: a timer refuses a negative interval and would never
// end the loop.
void RunFor(Clock::duration duration) {
    QEventLoop loop;
    // Rounding up to whole milliseconds keeps the loop from quitting before the deadline, e.g. 2.3
    // ms left waits 3 ms, and the clamp turns a negative remainder into a zero interval.
    const auto interval = std::max(std::chrono::ceil<std::chrono::milliseconds>(duration),
                                   std::chrono::milliseconds(0));
    QTimer::singleShot(interval, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

bool RunUntil(const std::function<bool()>& done, Clock::duration limit) {
    // A condition that already holds returns at once, without running the event loop at all.
    if (done())
        return true;
    const auto deadline = Clock::now() + limit;
    QEventLoop loop;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, &loop, [&] {
        // Both checks run only on the 10 ms tick, so the loop can overrun `limit` by up to one
        // tick.
        if (done() || Clock::now() >= deadline)
            loop.quit();
    });
    look.start(10);
    loop.exec();
    // The result is `done()` read after the loop, so a condition met on the very tick the deadline
    // passed still counts as true.
    return done();
}

// ---- The window ----

Window::Window() : form_(ShowNewWindow()) {
    // Lets the newly shown window handle its pending events before any caller starts driving its
    // controls.
    QCoreApplication::processEvents();
}

void Window::Start(const std::string& port, int baud, const QString& timeout) {
    StartTest(*form_, QString::fromStdString(port), QString::number(baud), timeout);
}

double Window::Stop() {
    const auto start = Clock::now();
    // QTest::mouseClick delivers the press and release directly, so the time measured covers the
    // window's whole Stop handler, including anything it waits for.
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

// ---- Summaries ----

double Median(std::vector<double> values) {
    // No samples gives 0, which the modes print as the median of an empty run.
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t mid = values.size() / 2;
    // Example: {3,1,2,4} sorts to {1,2,3,4}, mid is 2, giving (2+3)/2 = 2.5; with three values the
    // middle one, values[1], is returned.
    return values.size() % 2 != 0 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

double Max(const std::vector<double>& values) {
    return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

const char* Verdict(bool met) {
    return met ? "met" : "MISSED";
}

} // namespace load
