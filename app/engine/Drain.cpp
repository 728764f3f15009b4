// The drain's decisions, read by read: how long each read may wait, and when the drain ends.
#include "Drain.h"

#include "SerBlocking.h"

namespace {

// A read that confirms a quiet looks for what has come and waits no longer than a read's
// interval for more.
constexpr std::chrono::milliseconds kConfirmRead = kReadInterval;

} // namespace

std::chrono::milliseconds LostQuiet(std::int64_t baud) {
    if (baud <= 0)
        return kLostQuiet;
    // 16 bytes of 10 bits.
    constexpr std::int64_t kLoadBits = 160;
    return kLostQuiet + std::chrono::milliseconds(kLoadBits * 1000 / baud);
}

TDrain::TDrain(std::int64_t written, std::int64_t read, std::int64_t baud,
               DrainClock::time_point start)
    : written_(written), read_(read), lostQuiet_(LostQuiet(baud)), lastEnd_(start) {}

DrainClock::duration TDrain::QuietNeeded() const {
    return read_ == written_ ? DrainClock::duration(kQuietLine) : lostQuiet_;
}

DrainClock::duration TDrain::RanAt(DrainClock::time_point now) const {
    return ran_.Ran() + std::min<DrainClock::duration>(now - lastEnd_, kPauseSlack);
}

std::chrono::milliseconds TDrain::NextRead(DrainClock::time_point now) const {
    const DrainClock::duration ran = RanAt(now);
    // Until the quiet would be long enough, and no further than the drain's end; a read that
    // begins once it is long enough confirms it.
    const DrainClock::duration left =
        std::min(lastArrival_ + QuietNeeded() - ran, DrainClock::duration(kDrainMost) - ran);
    return std::max(kConfirmRead, std::chrono::ceil<std::chrono::milliseconds>(left));
}

void TDrain::Read(DrainClock::time_point began, DrainClock::time_point ended,
                  std::chrono::milliseconds asked, std::int64_t bytes, bool portGone) {
    const DrainClock::duration quietAtBegin = RanAt(began) - lastArrival_;
    // The work since the last read was meant to take no time at all.
    ran_.Add(began - lastEnd_, {});
    ran_.Add(ended - began, asked);
    lastEnd_ = ended;
    if (bytes > 0) {
        read_ += bytes;
        lastArrival_ = ran_.Ran();
    } else if (portGone) {
        end_ = TDrainEnd::PortGone;
        return;
    } else if (quietAtBegin >= QuietNeeded()) {
        end_ = read_ == written_ ? TDrainEnd::AllBack : TDrainEnd::Settled;
        return;
    }
    if (ran_.Ran() >= kDrainMost)
        end_ = read_ == written_ ? TDrainEnd::AllBack : TDrainEnd::StillComing;
}
