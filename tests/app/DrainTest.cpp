// How Stop's drain decides: how long the line must be quiet, how a pause counts, and where the
// drain ends.
#include "Drain.h"
#include "SerBlocking.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using std::chrono::milliseconds;
using namespace std::chrono_literals;

TEST(LostQuiet, IsLongerThanAnyGapOfAnHonestLineAndLongerStillAtSlowRates) {
    EXPECT_EQ(LostQuiet(0), kLostQuiet) << "a driver that names no rate";
    EXPECT_EQ(LostQuiet(115200), milliseconds(251));
    EXPECT_EQ(LostQuiet(9600), milliseconds(266));
    // 16 bytes take 533 ms at 300 baud.
    EXPECT_EQ(LostQuiet(300), milliseconds(783));
}

TEST(RunningTime, CountsAPauseOnlyAsLongAsTheStepWasMeantToTake) {
    TRunningTime ran;
    ran.Add(milliseconds(8), milliseconds(10));
    ran.Add(milliseconds(2000), milliseconds(100));
    EXPECT_EQ(ran.Ran(), milliseconds(8) + milliseconds(100) + kPauseSlack);
}

// A line as the reader sees it during the drain, from the drain's start: bytes arriving, the
// process paused, the port gone.
struct Arrival {
    milliseconds at;
    std::int64_t bytes;
};
struct Pause {
    milliseconds from;
    milliseconds to;
};
struct DrainCase {
    const char* name;
    std::int64_t written;
    std::int64_t baud;
    std::vector<Arrival> arrivals;
    std::vector<Pause> pauses;
    std::optional<milliseconds> goneAt;
    TDrainEnd end;
    std::int64_t read;
};

void PrintTo(const DrainCase& drainCase, std::ostream* os) {
    *os << drainCase.name;
}

struct Drained {
    TDrainEnd end;
    std::int64_t read;
    milliseconds after;
};

// Drives a TDrain as the reader does, on a clock of the test's own. A read takes at once what
// has arrived when it begins, or else waits for the next arrival (and kReadInterval more) within
// the time asked. A pause stops the reader where it is; a read that it stopped ends when it
// is over, with what it had, and what came meanwhile waits for the next read.
Drained Drive(const DrainCase& line) {
    const DrainClock::time_point start{};
    TDrain drain(line.written, 0, line.baud, start);
    std::size_t taken = 0;
    std::int64_t read = 0;
    milliseconds now{};
    const auto resumed = [&line](milliseconds at) {
        for (const Pause& pause : line.pauses)
            if (at >= pause.from && at < pause.to)
                return pause.to;
        return at;
    };
    for (int reads = 0; drain.End() == TDrainEnd::Undecided && reads < 10000; ++reads) {
        const milliseconds began = resumed(now);
        const milliseconds asked = drain.NextRead(start + began);
        const bool gone = line.goneAt && began >= *line.goneAt;
        std::int64_t bytes = 0;
        milliseconds ended = began + asked;
        const auto takeUntil = [&](milliseconds until) {
            while (taken < line.arrivals.size() && line.arrivals[taken].at <= until)
                bytes += line.arrivals[taken++].bytes;
        };
        if (!gone) {
            takeUntil(began);
            if (bytes == 0 && taken < line.arrivals.size() &&
                line.arrivals[taken].at <= began + asked)
                ended = line.arrivals[taken].at + kReadInterval;
            else if (bytes > 0)
                ended = began + kReadInterval;
            ended = std::min(ended, began + asked);
            for (const Pause& pause : line.pauses)
                if (pause.from > began && pause.from < ended)
                    ended = pause.from;
            takeUntil(ended);
            ended = resumed(ended);
        } else {
            ended = began;
        }
        read += bytes;
        drain.Read(start + began, start + ended, asked, bytes, gone);
        now = ended;
    }
    return {drain.End(), read, now};
}

// 100 bytes every 10 ms from `from` to `to`.
std::vector<Arrival> Steady(milliseconds from, milliseconds to) {
    std::vector<Arrival> arrivals;
    for (milliseconds at = from; at < to; at += milliseconds(10))
        arrivals.push_back({at, 100});
    return arrivals;
}

// Bursts of 50 ms, 50 ms apart, 500 bytes each.
std::vector<Arrival> Bursts(int count) {
    std::vector<Arrival> arrivals;
    for (int burst = 0; burst < count; ++burst) {
        const std::vector<Arrival> part =
            Steady(milliseconds(100 * burst), milliseconds(100 * burst + 50));
        arrivals.insert(arrivals.end(), part.begin(), part.end());
    }
    return arrivals;
}

class Drain : public ::testing::TestWithParam<DrainCase> {};

TEST_P(Drain, EndsOnlyWhereItKnows) {
    const Drained drained = Drive(GetParam());
    EXPECT_EQ(drained.end, GetParam().end);
    EXPECT_EQ(drained.read, GetParam().read);
    EXPECT_LE(drained.after, milliseconds(3000));
}

constexpr std::int64_t kBaud = 921600;

INSTANTIATE_TEST_SUITE_P(
    Stop, Drain,
    ::testing::Values(
        DrainCase{
            "AllBack", 1000, kBaud, {{10ms, 500}, {20ms, 500}}, {}, {}, TDrainEnd::AllBack, 1000},
        // Silences of 50 ms between bursts are no loss: every byte comes back.
        DrainCase{"Bursts", 2500, kBaud, Bursts(5), {}, {}, TDrainEnd::AllBack, 2500},
        DrainCase{"BlockLost", 1256, kBaud, {{5ms, 1000}}, {}, {}, TDrainEnd::Settled, 1000},
        DrainCase{"Silent", 1000, kBaud, {}, {}, {}, TDrainEnd::Settled, 0},
        DrainCase{
            "Doubled", 1000, kBaud, {{5ms, 1000}, {8ms, 256}}, {}, {}, TDrainEnd::Settled, 1256},
        // A line that keeps sending for longer than the drain lasts.
        DrainCase{"StillComing",
                  100000,
                  kBaud,
                  Steady(0ms, 2000ms),
                  {},
                  {},
                  TDrainEnd::StillComing,
                  10100},
        // Paused for 1.5 s soon after the drain began: the pause neither ends the drain nor
        // counts as quiet, and what came meanwhile is read after it.
        DrainCase{"PausedPastTheEnd",
                  3000,
                  kBaud,
                  Steady(0ms, 300ms),
                  {{30ms, 1530ms}},
                  {},
                  TDrainEnd::AllBack,
                  3000},
        DrainCase{"PausedInAQuiet",
                  1500,
                  kBaud,
                  {{5ms, 500}, {200ms, 1000}},
                  {{100ms, 1100ms}},
                  {},
                  TDrainEnd::AllBack,
                  1500},
        DrainCase{"PortGone", 1000, kBaud, {{5ms, 300}}, {}, 50ms, TDrainEnd::PortGone, 300},
        // At 300 baud a UART's FIFO load of 14 bytes takes 467 ms.
        DrainCase{"SlowLineInLoads",
                  100,
                  300,
                  {{0ms, 14}, {467ms, 14}, {934ms, 14}},
                  {},
                  {},
                  TDrainEnd::StillComing,
                  42}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
