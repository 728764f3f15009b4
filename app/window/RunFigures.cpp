// The counters' tooltips: the run's time, rates, mismatches and losses.
#include "RunFigures.h"

#include "LineTimes.h"
#include "RunEnd.h"

#include <QHelpEvent>
#include <QLabel>
#include <QTimer>
#include <QToolTip>

#include <algorithm>
#include <utility>

namespace {

// The tooltip changes each second while it shows: the elapsed time counts in seconds.
constexpr std::chrono::seconds kRefreshInterval{1};

// "9:05:03": hours, however many, then minutes and seconds.
QString Duration(std::int64_t seconds) {
    // Negative spans show as 0:00:00; 32703 s gives 32703/3600 = 9 hours, 545 % 60 = 5 minutes and
    // 3 seconds, so "9:05:03".
    seconds = std::max<std::int64_t>(seconds, 0);
    return QStringLiteral("%1:%2:%3")
        .arg(seconds / 3600)
        .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

// duration_cast truncates, so 2.9 s counts as 2 and the shown time moves only once a whole second
// has passed.
std::int64_t Seconds(std::chrono::steady_clock::duration span) {
    return std::chrono::duration_cast<std::chrono::seconds>(span).count();
}

// Rounds to the nearest byte: 1000 bytes over 3 s gives 333.33 + 0.5, so 333. A span of zero or
// less gives 0 rather than a division by zero.
std::int64_t PerSecond(std::int64_t bytes, std::chrono::steady_clock::duration span) {
    const double seconds = std::chrono::duration<double>(span).count();
    return seconds > 0 ? static_cast<std::int64_t>(static_cast<double>(bytes) / seconds + 0.5) : 0;
}

} // namespace

// Parented to the written label, so this object goes when that label does; both labels send their
// events through eventFilter.
TRunFigures::TRunFigures(QLabel& written, QLabel& read, TReaderSource reader)
    : QObject(&written), reader_(std::move(reader)), refresh_(new QTimer(this)) {
    written.installEventFilter(this);
    read.installEventFilter(this);
    connect(refresh_, &QTimer::timeout, this, &TRunFigures::Refresh);
}

void TRunFigures::RunStarted(Clock::time_point now) {
    started_ = now;
    ended_.reset();
    startedAt_ = LineTimeNow();
    endedAt_ = kNoLineTime;
    // The first sample is the start with both totals at 0, so a run younger than kRateWindow still
    // has a base to measure from.
    samples_ = {{now, 0, 0}};
    lineErrors_.reset();
    lost_.reset();
    extra_.reset();
}

void TRunFigures::RunEnded(const TRunEnd& end, Clock::time_point now) {
    // An end without a start, or a second end, is ignored, so the figures from the first end
    // stand.
    if (!started_ || ended_)
        return;
    ended_ = now;
    endedAt_ = LineTimeNow();
    endReader_ = end.Reader;
    lost_ = end.Lost();
    extra_ = end.Extra();
    lineErrors_ = end.LineErrorsInAll();
}

void TRunFigures::NoteTotals(std::int64_t written, std::int64_t read, Clock::time_point now) {
    // A 0 for one way keeps that way's last total in the new sample. The trim keeps samples_[0] as
    // the newest sample at or before now - kRateWindow: with samples at 0, 2, 4, 6 and 8 s and now
    // at 8 s, the 0 s sample goes and the one at 2 s stays as the base.
    if (!started_ || (written == 0 && read == 0))
        return;
    const Sample& last = samples_.back();
    samples_.push_back({now, written != 0 ? written : last.Written, read != 0 ? read : last.Read});
    // The newest sample at or before the window's start is its base.
    while (samples_.size() > 2 && samples_[1].At <= now - kRateWindow)
        samples_.pop_front();
}

QString TRunFigures::Text(Clock::time_point now) const {
    if (!started_)
        return {};
    QStringList lines;
    const Sample& newest = samples_.back();
    if (ended_) {
        lines << QStringLiteral("Ran for %1, from %2 to %3")
                     .arg(Duration(Seconds(*ended_ - *started_)), ShownTime(startedAt_),
                          ShownTime(endedAt_));
        // The totals count from 0 at the start, so the newest sample over the whole run is the
        // average.
        const Clock::duration span = *ended_ - *started_;
        lines << QStringLiteral("Written %1 bytes/s, read %2 bytes/s on average")
                     .arg(PerSecond(newest.Written, span))
                     .arg(PerSecond(newest.Read, span));
    } else {
        lines << QStringLiteral("Running for %1, since %2")
                     .arg(Duration(Seconds(now - *started_)), ShownTime(startedAt_));
        // Searches from the newest sample back for the window's base; with a base at 2 s holding
        // 1000 bytes and 6000 at now = 8 s, the rate is 5000 / 6 s, so 833 bytes/s.
        const auto base = std::find_if(samples_.rbegin(), samples_.rend(),
                                       [&](const Sample& s) { return s.At <= now - kRateWindow; });
        const Sample& from = base != samples_.rend() ? *base : samples_.front();
        lines << QStringLiteral("Written %1 bytes/s, read %2 bytes/s over the last %3 s")
                     .arg(PerSecond(newest.Written - from.Written, now - from.At))
                     .arg(PerSecond(newest.Read - from.Read, now - from.At))
                     .arg(kRateWindow.count());
    }
    // A run going on asks reader_ afresh on each call; an ended one reuses the snapshot from
    // RunEnded.
    const TReaderFigures reader = ended_ ? endReader_ : reader_();
    const std::int64_t mismatches = reader.Mismatches;
    const TLineTime first = reader.FirstMismatchAt;
    if (mismatches > 0 && first != kNoLineTime)
        lines << QStringLiteral("Mismatches: %1, the first at %2, after %3")
                     .arg(mismatches)
                     .arg(ShownTime(first), Duration(first - startedAt_));
    else
        lines << QStringLiteral("Mismatches: %1").arg(mismatches);
    if (const TLineTime timeout = reader.ReadTimeoutAt; timeout != kNoLineTime)
        lines << QStringLiteral("Read time-out at %1, after %2")
                     .arg(ShownTime(timeout), Duration(timeout - startedAt_));
    if (lost_)
        lines << QStringLiteral("Lost bytes: %1, extra bytes: %2").arg(*lost_).arg(*extra_);
    if (lineErrors_)
        lines << QStringLiteral("Line errors: %1").arg(*lineErrors_);
    return lines.join(QLatin1Char('\n'));
}

bool TRunFigures::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::ToolTip)
        return false;
    const QString text = Text();
    if (text.isEmpty())
        return false;
    // Only the two labels are watched, so the cast holds. The label, place and text are kept for
    // Refresh.
    shownOn_ = static_cast<QLabel*>(watched);
    shownAt_ = static_cast<QHelpEvent*>(event)->globalPos();
    shown_ = text;
    QToolTip::showText(shownAt_, shown_, shownOn_);
    refresh_->start(kRefreshInterval);
    return true;
}

void TRunFigures::Refresh() {
    // The timer stops once the label is gone, the tooltip is hidden, or it shows some other text;
    // otherwise the tooltip is redrawn only when its text has changed.
    if (shownOn_ == nullptr || !QToolTip::isVisible() || QToolTip::text() != shown_) {
        refresh_->stop();
        return;
    }
    const QString text = Text();
    if (text == shown_)
        return;
    shown_ = text;
    QToolTip::showText(shownAt_, shown_, shownOn_);
}
