// The figures of the running test, or of the last one, that the two counters show when the
// mouse rests on them: how long it has run, how fast each way, its mismatches, when the reader
// timed out and, where they are known, its lost and extra bytes and its line errors. The counters
// themselves stay plain totals.
#pragma once

#include "LogLine.h"

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QString>

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>

class QLabel;
class QTimer;

// The rates of a running test are taken over this last stretch of it.
inline constexpr std::chrono::seconds kRateWindow{5};

class TTestFigures : public QObject {
public:
    using Clock = std::chrono::steady_clock;

    // Shows the figures on hover over either counter, and keeps them up to date while shown.
    TTestFigures(QLabel& written, QLabel& read);

    // A test begins now: the figures are its own from here on.
    void TestStarted(Clock::time_point now = Clock::now());
    // The test has ended: its figures stay as they stood.
    void TestEnded(Clock::time_point now = Clock::now());
    // The newest totals, as the counters show them; 0 is no news for that way.
    void NoteTotals(std::int64_t written, std::int64_t read, Clock::time_point now = Clock::now());

    // Figures that only some drivers or checks know; each shows once it has been given.
    void SetLineErrors(std::int64_t errors);
    void SetLostAndExtra(std::int64_t lost, std::int64_t extra);

    // The figures as the tooltip shows them; empty before the first test.
    QString Text(Clock::time_point now = Clock::now()) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Sample {
        Clock::time_point At;
        std::int64_t Written;
        std::int64_t Read;
    };

    void Refresh();

    std::optional<Clock::time_point> started_;
    std::optional<Clock::time_point> ended_;
    TLineTime startedAt_ = kNoLineTime;
    TLineTime endedAt_ = kNoLineTime;
    // The totals over the last kRateWindow, and the newest before it; the first is the start.
    std::deque<Sample> samples_;
    std::optional<std::int64_t> lineErrors_;
    std::optional<std::int64_t> lost_;
    std::optional<std::int64_t> extra_;

    QTimer* refresh_;
    QPointer<QLabel> shownOn_;
    QPoint shownAt_;
    QString shown_;
};
