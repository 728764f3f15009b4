// The test's line errors where the driver keeps flags that clear as they are read (Windows'
// ClearCommError), against a stand-in driver: what each reading adds, and what a test's figure
// then counts. Also where the driver's own counts go back.
#include "LineErrors.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

// Found by GoogleTest for its messages.
void PrintTo(const LineErrorCounts& counts, std::ostream* out) {
    *out << counts.framing << " framing, " << counts.overrun << " overrun, " << counts.parity
         << " parity, " << counts.breaks << " break, " << counts.bufferOverrun << " buffer overrun";
}

namespace {

// A driver's error flags: each error raises its kind's flag, and a reading clears them all.
class ClearOnReadFlags {
public:
    void Raise(LineErrorKinds raised) {
        latched_.framing |= raised.framing;
        latched_.overrun |= raised.overrun;
        latched_.parity |= raised.parity;
        latched_.breaks |= raised.breaks;
        latched_.bufferOverrun |= raised.bufferOverrun;
    }
    LineErrorKinds Read() { return std::exchange(latched_, LineErrorKinds{}); }

private:
    LineErrorKinds latched_;
};

constexpr LineErrorKinds kFraming{true, false, false, false, false};
constexpr LineErrorKinds kParityAndBreak{false, false, true, true, false};

// What happens on the line, in order: an error raised, a read of the port (which reads the
// flags), or the reading that begins the test (after the settle) or ends it (at Stop).
enum class Step { Raise, ReadPort, TestStarts, TestEnds };
struct Event {
    Step step;
    LineErrorKinds raised{};
};

struct LineErrorsCase {
    const char* name;
    std::vector<Event> events;
    LineErrorCounts expected;
};

void PrintTo(const LineErrorsCase& param, std::ostream* out) {
    *out << param.name;
}

class ClearOnRead : public ::testing::TestWithParam<LineErrorsCase> {};

TEST_P(ClearOnRead, TheTestCountsEachReadingThatShowedAKindDuringIt) {
    ClearOnReadFlags driver;
    LineErrorTally port;
    LineErrorCounts start;
    LineErrorCounts figure;
    for (const Event& event : GetParam().events) {
        switch (event.step) {
        case Step::Raise:
            driver.Raise(event.raised);
            break;
        case Step::ReadPort:
            port.Add(driver.Read());
            break;
        case Step::TestStarts:
            start = port.Add(driver.Read());
            break;
        case Step::TestEnds:
            figure = Since(start, port.Add(driver.Read()));
            break;
        }
    }
    EXPECT_EQ(figure, GetParam().expected);
}

const Event kRaiseFraming{Step::Raise, kFraming};
const Event kRead{Step::ReadPort};
const Event kStart{Step::TestStarts};
const Event kEnd{Step::TestEnds};

INSTANTIATE_TEST_SUITE_P(
    Flags, ClearOnRead,
    ::testing::Values(
        // Read by the settle's last read, or by the reading at Start: neither is the test's.
        LineErrorsCase{"DuringTheSettle", {kRaiseFraming, kRead, kStart, kRead, kEnd}, {}},
        LineErrorsCase{"JustBeforeStart", {kRead, kRaiseFraming, kStart, kRead, kEnd}, {}},
        LineErrorsCase{"BeforeAndDuring",
                       {kRaiseFraming, kStart, kRaiseFraming, kRead, kEnd},
                       {1, 0, 0, 0, 0}},
        LineErrorsCase{"TwoReadsEachShowingOne",
                       {kStart, kRaiseFraming, kRead, kRead, kRaiseFraming, kRead, kEnd},
                       {2, 0, 0, 0, 0}},
        LineErrorsCase{"TwiceBetweenTwoReadsCountsOnce",
                       {kStart, kRaiseFraming, kRaiseFraming, kRead, kEnd},
                       {1, 0, 0, 0, 0}},
        LineErrorsCase{"AfterTheLastReadSeenAtStop",
                       {kStart, kRead, Event{Step::Raise, kParityAndBreak}, kEnd},
                       {0, 0, 1, 1, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Since, IsNeverNegative) {
    EXPECT_EQ(Since({1, 2, 3, 4, 5}, {4, 2, 4, 4, 7}), (LineErrorCounts{3, 0, 1, 0, 2}));
    EXPECT_EQ(Since({5, 5, 5, 5, 5}, {0, 6, 5, 4, 0}), (LineErrorCounts{0, 1, 0, 0, 0}))
        << "counts that went back, as a reset device's may";
}

} // namespace
