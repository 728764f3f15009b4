// The echo's bursts on a clock of the test's own.
#include "Bursts.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

using namespace std::chrono_literals;

const Clock::time_point kStart = Clock::time_point{} + 1h;

TEST(Bursts, FlowForTheirOnTimeThenStopForTheirOffTime) {
    // On for 50 ms, then off for 16 ms: a period of 66 ms.
    const Bursts bursts(50ms, 16ms, kStart);
    struct Moment {
        Clock::duration at;
        bool on;
        Clock::duration nextOn;
    };
    // At 50 ms the phase equals the on time, so the echo is off and flows again at 50 + (66 − 50)
    // = 66 ms; at 720 ms the phase is 60, so it flows again at 726 = 11 × 66 ms.
    for (const Moment& moment : {Moment{0ms, true, 0ms},
                                 {49ms, true, 49ms},
                                 {50ms, false, 66ms},
                                 {65ms, false, 66ms},
                                 {66ms, true, 66ms},
                                 // The tenth period's off time.
                                 {10 * 66ms + 60ms, false, 11 * 66ms}}) {
        EXPECT_EQ(bursts.On(kStart + moment.at), moment.on) << moment.at.count();
        // While the echo flows, NextOn gives the moment itself.
        EXPECT_EQ(bursts.NextOn(kStart + moment.at), kStart + moment.nextOn) << moment.at.count();
    }
}

} // namespace
