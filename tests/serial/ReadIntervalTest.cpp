// When a read on Linux ends: kReadInterval after the line's last byte, whether the bytes trickle
// or come at the line's full rate, where the read keeps pace with the line instead of waking for
// each portion.
#include "TerminalTest.h"

#include <atomic>
#include <chrono>
#include <ostream>
#include <string>
#include <thread>

namespace {

// Bytes as a line delivers them: `count` portions `spacing` apart, then a gap, then `after`
// portions more. Each portion is one byte where the line trickles, and where it runs full the bytes
// its rate carries in `spacing`.
struct Delivery {
    const char* name;
    std::int32_t baud;
    std::chrono::microseconds spacing;
    bool full;
    std::size_t count;
    std::chrono::microseconds gap;
    std::size_t after;
};

void PrintTo(const Delivery& delivery, std::ostream* out) {
    *out << delivery.name;
}

// The bytes that `count` portions of `delivery` hold after `first` portions (never faster than
// the line, as a line keeps its rate on average whatever its portions).
std::size_t PortionBytes(const Delivery& delivery, std::size_t first, std::size_t count) {
    if (!delivery.full)
        return count;
    const auto upTo = [&](std::size_t portions) {
        return static_cast<std::size_t>(static_cast<double>(delivery.baud) / 10 *
                                        std::chrono::duration<double>(delivery.spacing).count() *
                                        static_cast<double>(portions));
    };
    return upTo(first + count) - upTo(first);
}

// The read gathers the bytes and ends kReadInterval after the last, however it waits between them;
// a gap of more than kReadInterval and its slack ends it, and a shorter one never does, whether the
// bytes trickle or come at the line's full rate. The counts put the last byte early in a wait that
// began with an earlier one, where waking late would show.
class ReadInterval : public ::testing::TestWithParam<Delivery> {};

TEST_P(ReadInterval, EndsTheReadSoonAfterTheLastByteAndNeverBridgesALongerGap) {
    const Delivery& delivery = GetParam();
    Terminal terminal;
    const PortHandle port = OpenComDevice(terminal.Path(), delivery.baud, 1000);
    ASSERT_NE(port, INVALID_HANDLE_VALUE);
    const std::size_t beforeSize = PortionBytes(delivery, 0, delivery.count);
    const std::string line =
        RampPattern(beforeSize + PortionBytes(delivery, delivery.count, delivery.after));
    const bool split = delivery.gap > kReadInterval + 500us;
    const std::string expected = split ? line.substr(0, beforeSize) : line;
    constexpr auto kSoon = 6500us;
    constexpr int kRounds = 20;
    // A round in which the machine kept the reader from running, or held up the far end's sleeps,
    // for longer than this says nothing about the read, and is run again. The two share one
    // processor, so that a stall of it which keeps the reader past kSoon or past the gap also
    // holds up the far end's wake-ups there, where it shows.
    constexpr auto kMostKeptWaiting = 300us;
    const SameProcessor pinned;
    // The far end is the test's own, so the times are those of its writes: the last byte of each
    // part was on the line no sooner than its write began and no later than the write returned.
    // One thread serves every round, since a thread started in a round can make ThreadSanitizer's
    // runtime stop every thread for a while.
    std::atomic<int> asked{0}; // the rounds the reader has asked for; -1 once it asks no more
    std::atomic<int> sent{0};
    struct Part {
        Clock::time_point began;
        Clock::time_point written;
    };
    Part before;
    Part after;
    std::chrono::nanoseconds farEndLate{};
    std::thread farEnd([&] {
        for (int round = 1;; ++round) {
            asked.wait(round - 1);
            if (asked < 0)
                return;
            std::chrono::nanoseconds overrun{};
            const auto sleepUntil = [&overrun](Clock::time_point until) {
                std::this_thread::sleep_until(until);
                overrun = std::max<std::chrono::nanoseconds>(overrun, Since(until));
            };
            std::size_t done = 0;
            const auto deliver = [&](Clock::time_point next, std::size_t first, std::size_t count,
                                     Part& part) {
                for (std::size_t portion = first; portion < first + count; ++portion) {
                    sleepUntil(next);
                    const std::size_t bytes = PortionBytes(delivery, portion, 1);
                    part.began = Clock::now();
                    terminal.Write(line.substr(done, bytes));
                    part.written = Clock::now();
                    done += bytes;
                    next += delivery.spacing;
                }
            };
            deliver(Clock::now(), 0, delivery.count, before);
            if (delivery.gap > kSoon)
                sleepUntil(before.written + kSoon);
            deliver(before.written + delivery.gap, delivery.count, delivery.after, after);
            sleepUntil(after.written + kSoon);
            farEndLate = overrun;
            sent = round;
            sent.notify_one();
        }
    });
    struct Ending {
        std::atomic<int>& asked;
        std::thread& farEnd;
        ~Ending() {
            asked = -1;
            asked.notify_one();
            farEnd.join();
        }
    } const ending{asked, farEnd};
    // The read never fills: what ends it is the line falling silent.
    const auto most = static_cast<std::int32_t>(std::max<std::size_t>(256, line.size() + 1));
    int rounds = 0;
    int ended = 0;
    int soon = 0;
    for (int round = 1; rounds < kRounds && round <= 20 * kRounds; ++round) {
        const auto keptBefore = RunQueueWait();
        asked = round;
        asked.notify_one();
        const std::string first = ReadComPort(port, most);
        const auto returned = Clock::now();
        const auto readerKept = RunQueueWait() - keptBefore;
        const std::string second = ReadBytes(port, line.size() - first.size());
        sent.wait(round - 1);
        ASSERT_EQ(first + second, line);
        if (readerKept > kMostKeptWaiting || farEndLate > kMostKeptWaiting)
            continue;
        ++rounds;
        const Part& last = split ? before : after;
        EXPECT_GE(returned - last.began, kReadInterval) << "round " << round;
        ended += first == expected ? 1 : 0;
        soon += returned - last.written < kSoon ? 1 : 0;
    }
    ASSERT_EQ(rounds, kRounds) << "the machine kept the test from running in most rounds";
    EXPECT_EQ(ended, kRounds) << (split ? "reads that did not end in the gap"
                                        : "reads that ended in the gap");
    EXPECT_EQ(soon, kRounds) << "reads that ended within kSoon of their last byte";
    CloseComPort(port);
}

INSTANTIATE_TEST_SUITE_P(
    Serial, ReadInterval,
    ::testing::Values(Delivery{"Every1000us", 115200, 1000us, false, 7, 7000us, 1},
                      Delivery{"Every400us", 115200, 400us, false, 15, 7000us, 1},
                      Delivery{"FullAt115200Gap6ms", 115200, 1000us, true, 10, 6000us, 5},
                      Delivery{"FullAt115200Gap4500us", 115200, 1000us, true, 10, 4500us, 5},
                      Delivery{"FullAt921600Gap6ms", 921600, 1000us, true, 10, 6000us, 5},
                      Delivery{"FullAt921600Gap4500us", 921600, 1000us, true, 10, 4500us, 5}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
