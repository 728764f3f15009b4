// The lines and figures with which Stop accounts for a run's bytes and its line errors.
#include "RunEnd.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

namespace {

struct TotalsCase {
    const char* name;
    TRunEnd end;
    std::string line;
};

class Totals : public ::testing::TestWithParam<TotalsCase> {};

TEST_P(Totals, NameTheDifferenceExactly) {
    EXPECT_EQ(TotalsLine(GetParam().end), GetParam().line);
}

INSTANTIATE_TEST_SUITE_P(
    Stop, Totals,
    ::testing::Values(
        TotalsCase{"Clean", {true, 1'000'000, 1'000'000, false, {}, {}, {}}, ""},
        TotalsCase{"Lost",
                   {true, 5'000'000, 4'656'448, false, {}, {}, {}},
                   "343552 bytes written never came back."},
        TotalsCase{"Doubled",
                   {true, 65'536, 66'048, false, {}, {}, {}},
                   "512 more bytes came back than were written."},
        TotalsCase{"StillOnItsWay",
                   {true, 40'000, 26'667, true, {}, {}, {}},
                   "13333 bytes written were still on their way back when Stop closed the port."},
        TotalsCase{"MoreWhileBusy",
                   {true, 100, 356, true, {}, {}, {}},
                   "256 more bytes came back than were written."},
        // The reader gave up before Stop: its total is not the test's.
        TotalsCase{"ReaderTimedOut", {false, 5'000'000, 12, false, {}, {}, {}}, ""},
        TotalsCase{"PastTwoTo32",
                   {true, (std::int64_t{1} << 33) + 7, 7, false, {}, {}, {}},
                   "8589934592 bytes written never came back."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LineErrors, ComeInOneLineWhenAnyIsCounted) {
    TRunEnd end;
    EXPECT_EQ(LineErrorsLine(end), "") << "a driver that keeps no count";
    end.LineErrors = LineErrorCounts{};
    EXPECT_EQ(LineErrorsLine(end), "");
    end.LineErrors = Since({1, 2, 3, 4, 5}, {4, 2, 4, 4, 7});
    EXPECT_EQ(LineErrorsLine(end),
              "Line errors: 3 framing, 0 overrun, 1 parity, 0 break, 2 buffer overrun.");
}

struct RunLineErrorsCase {
    const char* name;
    std::optional<LineErrorCounts> atStart;
    std::optional<LineErrorCounts> atEnd;
    std::optional<LineErrorCounts> run;
};

class RunLineErrorsOf : public ::testing::TestWithParam<RunLineErrorsCase> {};

// The run's own errors are the counts at its end less those at its start; a count that went back
// (a device reset, or a driver whose counts clear when read) counted nothing of the run's, and
// never a negative number, and where either reading has no counts the run has none.
TEST_P(RunLineErrorsOf, AreThoseSinceTheStart) {
    EXPECT_EQ(RunLineErrors(GetParam().atStart, GetParam().atEnd), GetParam().run);
}

INSTANTIATE_TEST_SUITE_P(
    Stop, RunLineErrorsOf,
    ::testing::Values(
        RunLineErrorsCase{"Grew", LineErrorCounts{1, 2, 3, 4, 5}, LineErrorCounts{2, 2, 9, 4, 6},
                          LineErrorCounts{1, 0, 6, 0, 1}},
        RunLineErrorsCase{"ResetWhenRead", LineErrorCounts{7, 3, 2, 1, 9},
                          LineErrorCounts{0, 0, 0, 0, 0}, LineErrorCounts{}},
        RunLineErrorsCase{"SomeResetSomeGrew", LineErrorCounts{7, 3, 0, 0, 0},
                          LineErrorCounts{2, 5, 0, 1, 0}, LineErrorCounts{0, 2, 0, 1, 0}},
        RunLineErrorsCase{"NoCountAtTheStart", std::nullopt, LineErrorCounts{1, 1, 1, 1, 1},
                          std::nullopt},
        RunLineErrorsCase{"NoCountAtTheEnd", LineErrorCounts{}, std::nullopt, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
