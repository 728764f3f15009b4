// The figures of the run going on, or of the last one, that the two counters show when the
// mouse rests on them: how long it has run, how fast each way, its mismatches, when the reader
// timed out and, where they are known, its lost and extra bytes and its line errors. The counters
// themselves stay plain totals.
#pragma once

#include "ComThreads.h"
#include "LogLine.h"

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QString>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>

class QLabel;
class QTimer;
struct TRunEnd;

// The rates of a run going on are taken over this last stretch of it.
inline constexpr std::chrono::seconds kRateWindow{5};

class TRunFigures : public QObject {
public:
    using Clock = std::chrono::steady_clock;

    // Where the running reader's figures come from: a snapshot, taken as the tooltip is drawn.
    using TReaderSource = std::function<TReaderFigures()>;

    // Shows the figures on hover over either counter, and keeps them up to date while shown.
    TRunFigures(QLabel& written, QLabel& read, TReaderSource reader);

    // A run begins now: the figures are its own from here on.
    void RunStarted(Clock::time_point now = Clock::now());
    // The run has ended, as `end` tells: its figures stay as they stood, with those that only
    // its end knows (lost and extra bytes, line errors), where it knows them.
    void RunEnded(const TRunEnd& end, Clock::time_point now = Clock::now());
    // The newest totals, as the counters show them; 0 is no news for that way.
    void NoteTotals(std::int64_t written, std::int64_t read, Clock::time_point now = Clock::now());

    // The figures as the tooltip shows them; empty before the first run.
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
    TReaderSource reader_;
    // The reader's figures as the run ended.
    TReaderFigures endReader_;
    std::optional<std::int64_t> lineErrors_;
    std::optional<std::int64_t> lost_;
    std::optional<std::int64_t> extra_;

    QTimer* refresh_;
    QPointer<QLabel> shownOn_;
    QPoint shownAt_;
    QString shown_;
};
