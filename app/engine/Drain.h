// How the reader takes what is still on its way back at Stop (the drain), and when it ends.
//
// The drain ends once all that was written has come back, once the line has said nothing for so
// long while bytes were owed that they are lost, once the port has gone, or at kDrainMost. A quiet
// that a bursty line or a busy machine can fake does not end it: only a long one does, and only as
// a read that began after it saw it; the time the process was paused does not count.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>

// The line counts as quiet once nothing has come for this long: Start settles for it before a
// run, and the drain ends at it once every byte written has come back (a doubling line's extra
// bytes come close behind).
inline constexpr std::chrono::milliseconds kQuietLine{20};
// The drain lasts no longer than this, in the time the process ran.
inline constexpr std::chrono::milliseconds kDrainMost{1000};
// A line that says nothing this long while bytes are owed has lost them: longer than the gaps
// of a radio or network link, a USB adapter's latency timer, or a busy machine's delays.
inline constexpr std::chrono::milliseconds kLostQuiet{250};
// A wait that takes longer than asked by more than this was a pause of the process (stopped,
// suspended, or not scheduled): the rest does not count against a bound, since nothing could
// arrive that a later read would not still find.
inline constexpr std::chrono::milliseconds kPauseSlack{50};

using DrainClock = std::chrono::steady_clock;

// The time that counts against a bound: each step as long as it took, but no longer than it was
// meant to take plus kPauseSlack.
class TRunningTime {
public:
    void Add(DrainClock::duration took, DrainClock::duration meant) {
        ran_ += std::min(took, meant + kPauseSlack);
    }
    DrainClock::duration Ran() const { return ran_; }

private:
    DrainClock::duration ran_{};
};

// How long the line must have said nothing, bytes still owed, before they count as lost at
// `baud`: kLostQuiet, and longer at slow rates, where a UART hands on what it received in loads
// of up to 16 bytes.
std::chrono::milliseconds LostQuiet(std::int64_t baud);

// How the drain ended.
enum class TDrainEnd : std::uint8_t {
    Undecided,   // it had not ended when the port closed
    AllBack,     // every byte written came back, and the line then fell quiet
    Settled,     // the line said nothing for LostQuiet though the totals differed: final
    StillComing, // kDrainMost came while bytes were still coming
    PortGone,    // the port went away: nothing more can come
};

// Whether the difference of the totals is final at such an end, rather than maybe on its way.
inline bool Final(TDrainEnd end) {
    return end == TDrainEnd::AllBack || end == TDrainEnd::Settled || end == TDrainEnd::PortGone;
}

// The drain's decisions, read by read, on the reader's clock. Quiet counts only as a read that
// began after it and found nothing saw it, since bytes that came while the reader was not
// reading wait for its next read.
class TDrain {
public:
    TDrain(std::int64_t written, std::int64_t read, std::int64_t baud,
           DrainClock::time_point start);

    // How long the read begun at `now` may wait.
    std::chrono::milliseconds NextRead(DrainClock::time_point now) const;

    // A read began at `began`, was asked to wait `asked`, and ended at `ended` with `bytes`
    // bytes; `portGone` when it failed because the port went away.
    void Read(DrainClock::time_point began, DrainClock::time_point ended,
              std::chrono::milliseconds asked, std::int64_t bytes, bool portGone);

    TDrainEnd End() const { return end_; }

private:
    // The quiet that ends the drain with the totals as they stand.
    DrainClock::duration QuietNeeded() const;
    // The running time at `now`, the work since the last read counted up to kPauseSlack.
    DrainClock::duration RanAt(DrainClock::time_point now) const;

    std::int64_t written_;
    std::int64_t read_;
    DrainClock::duration lostQuiet_;
    TRunningTime ran_;
    DrainClock::time_point lastEnd_;
    // The running time at which the last bytes came.
    DrainClock::duration lastArrival_{};
    TDrainEnd end_ = TDrainEnd::Undecided;
};
