// The pace's token bucket on a clock of the test's own.
#include "Pacer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <utility>

namespace {

using namespace std::chrono_literals;

const Clock::time_point kStart = Clock::time_point{} + 1h;

// 38400 baud: 3840 bytes a second, 7 in a portion.
constexpr std::uint64_t kBaud = 38400;

TEST(Pacer, PortionIsTwoMillisecondsOfTheLineAndAtLeastAByte) {
    for (const auto& [baud, depth] : {std::pair<std::uint64_t, std::size_t>{38400, 7},
                                      {115200, 23},
                                      {300, 1},
                                      {1'000'000'000, kChunk}})
        EXPECT_EQ(Pacer(baud, kStart).Depth(), depth) << baud;
}

TEST(Pacer, StartsWithOnePortionInHand) {
    Pacer pacer(kBaud, kStart);
    EXPECT_EQ(pacer.Allowance(100, kStart), 7u);
    // Fewer bytes than a portion pass at once.
    EXPECT_EQ(pacer.Allowance(3, kStart), 3u);
}

TEST(Pacer, NothingPassesUntilAFullPortionMay) {
    Pacer pacer(kBaud, kStart);
    pacer.Spend(pacer.Allowance(100, kStart));
    // 3.84 bytes of credit after 1 ms.
    EXPECT_EQ(pacer.Allowance(100, kStart + 1ms), 0u);
    // 7 bytes' worth: 1822.9 us.
    const auto next = pacer.Next(100);
    EXPECT_GE(next - kStart, 1822us);
    EXPECT_LE(next - kStart, 1823us);
    EXPECT_EQ(pacer.Allowance(100, next + 1us), 7u);
}

TEST(Pacer, BucketHoldsFourPortions) {
    Pacer pacer(kBaud, kStart);
    EXPECT_EQ(pacer.Allowance(1000, kStart + 1s), 28u);
}

// However late each wake-up, as long as it is less than the bucket's worth, the line's rate holds.
TEST(Pacer, RateHoldsThroughLateWakeUps) {
    for (const std::chrono::microseconds step : {100us, 1000us, 5000us}) {
        Pacer pacer(kBaud, kStart);
        std::size_t passed = 0;
        for (auto now = kStart; now < kStart + 10s; now += step) {
            const std::size_t may = pacer.Allowance(1000, now);
            pacer.Spend(may);
            passed += may;
        }
        // 10 s at 3840 bytes a second, give or take the bucket.
        EXPECT_NEAR(static_cast<double>(passed), 38400, 28) << step.count() << " us";
    }
}

} // namespace
