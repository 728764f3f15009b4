// The lines with which Stop accounts for a test's bytes, and how long it waits for them.
#include "TestEnd.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using std::chrono::milliseconds;

// A test's end as TTestEnd holds it, and the single totals line Stop should write for it, which is
// empty when there is nothing to account for.
struct TotalsCase {
    const char* name;
    TTestEnd end;
    std::string line;
};

class Totals : public ::testing::TestWithParam<TotalsCase> {};

TEST_P(Totals, NameTheDifferenceExactly) {
    EXPECT_EQ(TotalsLine(GetParam().end), GetParam().line);
}

// In Lost, 5,000,000 written less 4,656,448 back leaves 343,552. When the first field is false, as
// in ReaderTimedOut, no line comes however far the totals differ. PastTwoTo32 names 2^33, a count
// beyond 32 bits.
INSTANTIATE_TEST_SUITE_P(
    Stop, Totals,
    ::testing::Values(
        TotalsCase{"Clean", {true, 1'000'000, 1'000'000, false, {}}, ""},
        TotalsCase{"Lost",
                   {true, 5'000'000, 4'656'448, false, {}},
                   "343552 bytes written never came back."},
        TotalsCase{"Doubled",
                   {true, 65'536, 66'048, false, {}},
                   "512 more bytes came back than were written."},
        TotalsCase{"StillOnItsWay",
                   {true, 40'000, 26'667, true, {}},
                   "13333 bytes written were still on their way back when Stop closed the port."},
        TotalsCase{"MoreWhileBusy",
                   {true, 100, 356, true, {}},
                   "256 more bytes came back than were written."},
        // The reader gave up before Stop: its total is not the test's.
        TotalsCase{"ReaderTimedOut", {false, 5'000'000, 12, false, {}}, ""},
        TotalsCase{"PastTwoTo32",
                   {true, (std::int64_t{1} << 33) + 7, 7, false, {}},
                   "8589934592 bytes written never came back."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LineErrors, ComeInOneLineWhenAnyIsCounted) {
    TTestEnd end;
    EXPECT_EQ(LineErrorsLine(end), "") << "a driver that keeps no count";
    end.LineErrors = LineErrorCounts{};
    EXPECT_EQ(LineErrorsLine(end), "");
    // Since takes the first counts from the second: 4-1, 2-2, 4-3, 4-4 and 7-5 give 3, 0, 1, 0 and
    // 2.
    end.LineErrors = Since({1, 2, 3, 4, 5}, {4, 2, 4, 4, 7});
    EXPECT_EQ(LineErrorsLine(end),
              "Line errors: 3 framing, 0 overrun, 1 parity, 0 break, 2 buffer overrun.");
}

TEST(DrainBound, FollowsTheRateAndWhatIsOutUpToOneSecond) {
    // 10 bits a byte: 11,520 bytes a second at 115,200 baud.
    EXPECT_EQ(DrainBound(0, 115200), milliseconds(100));
    // 1152 bytes at 11,520 a second take 100 ms, added to the 100 ms the bound gives when nothing
    // is out.
    EXPECT_EQ(DrainBound(1152, 115200), milliseconds(200));
    // 921,600 baud moves 92,160 bytes a second, so 4096 bytes add about 44 ms to the 100.
    EXPECT_EQ(DrainBound(4096, 921600), milliseconds(144));
    // At 9600 baud, 4096 bytes take over 4 s, so the bound stops at kDrainMost.
    EXPECT_EQ(DrainBound(4096, 9600), kDrainMost);
    EXPECT_EQ(DrainBound(-500, 115200), milliseconds(100)) << "more came back than was written";
    EXPECT_EQ(DrainBound(1000, 0), kDrainMost) << "a driver that names no rate";
    EXPECT_EQ(DrainBound(INT64_MAX, 1), kDrainMost);
}

} // namespace
