// The conversions behind the Start command's other fields: the read time-out in ticks, the
// counters' and the log's numbers, and the COM field.
#include "Conversions.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <ostream>
#include <string>

namespace {

// ---- TimeoutTicks ----------------------------------------------------------

// From the field's text, as the Start command goes: no value means the range
// error.
struct TicksCase {
    std::string text;
    std::string separator;
    std::optional<std::int32_t> ticks;
};

std::ostream& operator<<(std::ostream& out, const TicksCase& c) {
    return out << '"' << c.text << "\" with '" << c.separator << '\'';
}

class TimeoutTicksFromText : public testing::TestWithParam<TicksCase> {};

// Each case turns the text into seconds with its own decimal separator, then into ticks of a tenth
// of a second, so "2.4" and "2,4" both give 24 ticks.
TEST_P(TimeoutTicksFromText, RoundsHalvesToEven) {
    const auto& [text, separator, ticks] = GetParam();
    // StrToFloat does the parsing; TimeoutTicks gets the text as well, only to quote it in its
    // error message.
    const long double seconds = StrToFloat(text, separator);
    // A case with ticks must convert; a case without them must throw EConvertError with the range
    // message.
    if (ticks) {
        EXPECT_EQ(TimeoutTicks(seconds, text), *ticks);
        return;
    }
    try {
        TimeoutTicks(seconds, text);
        // Reached only if TimeoutTicks returned instead of throwing; the case's own text and
        // separator are printed.
        ADD_FAILURE() << "accepted " << GetParam();
    } catch (const EConvertError& e) {
        EXPECT_EQ(e.what(),
                  "'" + text +
                      "' is out of range for a read time-out: it must lie between -214748364.8 and "
                      "214748364.7 seconds");
    }
}

// Ties round to the even tick: 0.25 s is 2.5 ticks and gives 2, 0.75 is 7.5 and gives 8, 1.25 is
// 12.5 and gives 12. Below a tie, 0.04 is 0.4 and gives 0, and 0.06 is 0.6 and gives 1. Values too
// small to make a tick give 0.
INSTANTIATE_TEST_SUITE_P(Rounding, TimeoutTicksFromText,
                         testing::Values(TicksCase{"2.4", ".", 24}, TicksCase{"2,4", ",", 24},
                                         TicksCase{"0.25", ".", 2}, TicksCase{"0.75", ".", 8},
                                         TicksCase{"1.25", ".", 12}, TicksCase{"0.04", ".", 0},
                                         TicksCase{"0.06", ".", 1}, TicksCase{"0", ".", 0},
                                         TicksCase{"-0", ".", 0}, TicksCase{"-2.4", ".", -24},
                                         TicksCase{"-0.25", ".", -2}, TicksCase{"-0.75", ".", -8},
                                         TicksCase{"1e-4999", ".", 0}, TicksCase{"1e-4940", ".", 0},
                                         TicksCase{"1e2", ".", 1000}));

// In ticks the limits are -2147483648.5 (rounds to the even -2147483648) and
// 2147483647.5 (rounds to 2147483648, one too many); both are exact products.
INSTANTIATE_TEST_SUITE_P(
    Range, TimeoutTicksFromText,
    testing::Values(TicksCase{"214748364.7", ".", 2147483647},
                    TicksCase{"214748364.65", ".", 2147483646},
                    TicksCase{"214748364.7499999999", ".", 2147483647},
                    TicksCase{"214748364.75", ".", std::nullopt},
                    TicksCase{"-214748364.8", ".", -2147483647 - 1},
                    TicksCase{"-214748364.85", ".", -2147483647 - 1},
                    TicksCase{"-214748364.8500000001", ".", std::nullopt},
                    TicksCase{"1e10", ".", std::nullopt}, TicksCase{"-1e10", ".", std::nullopt},
                    TicksCase{"1e4932", ".", std::nullopt},
                    TicksCase{"-1.18973149535723176502e4932", ".", std::nullopt}));

// Infinity and NaN cannot come from the field's text; the "x" is only there to be quoted.
TEST(TimeoutTicks, RejectsValuesNoTextGives) {
    for (const long double seconds : {std::numeric_limits<long double>::infinity(),
                                      -std::numeric_limits<long double>::infinity(),
                                      std::numeric_limits<long double>::quiet_NaN()}) {
        // Streaming the value names which of the three was accepted when one is.
        EXPECT_THROW(TimeoutTicks(seconds, "x"), EConvertError) << seconds;
    }
}

// ---- IntToStr, IntToHex2 ---------------------------------------------------

TEST(IntToStr, WritesSignedDecimal) {
    EXPECT_EQ(IntToStr(0), "0");
    EXPECT_EQ(IntToStr(37), "37");
    EXPECT_EQ(IntToStr(-1), "-1");
    EXPECT_EQ(IntToStr(2147483647), "2147483647");
    // The smallest int is written as -2147483647 - 1 because the literal 2147483648 does not fit
    // in an int.
    EXPECT_EQ(IntToStr(-2147483647 - 1), "-2147483648");
}

TEST(IntToHex2, WritesEveryByteAsTwoUpperCaseDigits) {
    // All 256 byte values are tried; each must give exactly two upper-case hex digits.
    for (int value = 0; value < 256; ++value) {
        const std::string text = IntToHex2(static_cast<std::uint8_t>(value));
        ASSERT_EQ(text.size(), 2u) << value;
        EXPECT_EQ(text.find_first_not_of("0123456789ABCDEF"), std::string::npos) << text;
        // Parsing back in base 16 checks that the digits stand for the same value.
        EXPECT_EQ(std::stoi(text, nullptr, 16), value) << text;
    }
    // A leading zero is kept, and letters are upper case.
    EXPECT_EQ(IntToHex2(0x0A), "0A");
    EXPECT_EQ(IntToHex2(0x7F), "7F");
}

} // namespace

// ---- ReadPortField ------------------------------------------------------------

TEST(ReadPortField, TakesADevicePathWhereThePortsHaveThem) {
    // With true, the port's system has device paths: a path is kept as the device and the number
    // stays 0.
    const TPortField field = ReadPortField("/dev/ttyUSB0", true);
    EXPECT_EQ(field.device, "/dev/ttyUSB0");
    EXPECT_EQ(field.number, 0);
    // Text starting with '$' is read as hex, so "$c" gives port number 12 and leaves the device
    // empty.
    EXPECT_EQ(ReadPortField("$c", true).number, 12);
    EXPECT_TRUE(ReadPortField("$c", true).device.empty());
}

// Windows ports have numbers only: a path there is a number that does not convert.
TEST(ReadPortField, TakesNumbersOnlyWhereThePortsHaveNoPaths) {
    EXPECT_EQ(ReadPortField("$c", false).number, 12);
    try {
        // With false, a path goes through the integer conversion, so it fails with the integer
        // error rather than being kept as a device.
        ReadPortField("/tmp/x", false);
        ADD_FAILURE() << "a path was taken";
    } catch (const EConvertError& e) {
        EXPECT_STREQ(e.what(), "'/tmp/x' is not a valid integer value");
    }
}
