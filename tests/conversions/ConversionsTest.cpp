/*
 * Tests StrToInt and StrToFloat with GoogleTest value-parameterised suites. Each valid case pairs
 * a text with the exact value it must give. Each invalid case must throw EConvertError whose
 * message quotes the text exactly as passed. StrToInt takes decimal with an optional sign, or hex
 * after a $, x, X, 0x or 0X prefix read as a 32-bit pattern. StrToFloat takes the decimal
 * separator as a string argument, reads a bounded exponent, and must give the same results
 * whatever the C library's locale.
 */
#include "Conversions.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <ostream>
#include <string>

namespace {

// Used whole as a separator, and cut to its first byte as a stray character in the Separator
// suite.
const std::string arabicSeparator = "\xD9\xAB"; // U+066B, two bytes in UTF-8

// ---- StrToInt --------------------------------------------------------------

struct IntCase {
    std::string text;
    std::int32_t value;
};

// GoogleTest prints a failing case's parameter with this, so the report shows the quoted text
// rather than raw bytes.
std::ostream& operator<<(std::ostream& out, const IntCase& c) {
    return out << '"' << c.text << '"';
}

class StrToIntValid : public testing::TestWithParam<IntCase> {};

TEST_P(StrToIntValid, Converts) {
    EXPECT_EQ(StrToInt(GetParam().text), GetParam().value);
}

// Leading spaces, a sign and any number of leading zeros are accepted. -2147483647 - 1 keeps the
// expected value an int, since the literal 2147483648 does not fit one.
INSTANTIATE_TEST_SUITE_P(
    Decimal, StrToIntValid,
    testing::Values(IntCase{"0", 0}, IntCase{"5", 5}, IntCase{"19200", 19200}, IntCase{"  12", 12},
                    IntCase{"+12", 12}, IntCase{"-12", -12}, IntCase{"-0", 0}, IntCase{"007", 7},
                    IntCase{"2147483647", 2147483647}, IntCase{"+2147483647", 2147483647},
                    IntCase{"-2147483648", -2147483647 - 1},
                    IntCase{"-00000000000000000002147483648", -2147483647 - 1}));

// Port twelve with every prefix, in upper and lower case digits.
INSTANTIATE_TEST_SUITE_P(HexPrefixes, StrToIntValid,
                         testing::Values(IntCase{"$C", 12}, IntCase{"$c", 12}, IntCase{"xC", 12},
                                         IntCase{"xc", 12}, IntCase{"XC", 12}, IntCase{"Xc", 12},
                                         IntCase{"0xC", 12}, IntCase{"0xc", 12}, IntCase{"0XC", 12},
                                         IntCase{"0Xc", 12}, IntCase{"  $0c", 12}));

// Hex digits form a 32-bit pattern, so $80000000 is the int minimum and 0xFFFFFFFF is -1. Extra
// leading zeros are fine while the value fits: x00000000000000fffffffe is 0xFFFFFFFE, which gives
// -2.
INSTANTIATE_TEST_SUITE_P(HexRange, StrToIntValid,
                         testing::Values(IntCase{"$0", 0}, IntCase{"$aBcD", 0xABCD},
                                         IntCase{"$7FFFFFFF", 2147483647},
                                         IntCase{"$80000000", -2147483647 - 1},
                                         IntCase{"0xFFFFFFFF", -1},
                                         IntCase{"x00000000000000fffffffe", -2}));

class StrToIntInvalid : public testing::TestWithParam<std::string> {};

// A conversion that returns fails the case through ADD_FAILURE. An exception of another type
// escapes the catch and GoogleTest reports it as a failure.
TEST_P(StrToIntInvalid, ThrowsWithTheTextAsTyped) {
    const std::string& text = GetParam();
    try {
        StrToInt(text);
        ADD_FAILURE() << "accepted \"" << text << '"';
    } catch (const EConvertError& e) {
        EXPECT_EQ(e.what(), "'" + text + "' is not a valid integer value");
    }
}

// Spaces are allowed only before the number. A trailing space, a tab, a newline, a bare sign, a
// doubled sign, a space after the sign, a fraction or an exponent are all rejected.
INSTANTIATE_TEST_SUITE_P(Shape, StrToIntInvalid,
                         testing::Values("", " ", "   ", "12 ", "1 2", "\t12", "12\n", "+", "-",
                                         "--1", "+-1", "+ 1", "1.0", "1e2", "12a", "٫1"));

// A prefix needs at least one digit after it and no space. A sign is rejected before or after a
// hex prefix, and a prefix is taken only once and only at the start.
INSTANTIATE_TEST_SUITE_P(Hex, StrToIntInvalid,
                         testing::Values("$", "x", "X", "0x", "0X", "$G", "0x1G", "$ C", "0x C",
                                         "$C ", "-$C", "+$C", "-0xC", "+0XC", "-xC", "0x-1", "0xx1",
                                         "00x1", "$$1", "x0x1"));

// 0x0000000100000000 is 2^32, one past the 32-bit pattern, so it is rejected, while the extra
// leading zeros in HexRange are accepted.
INSTANTIATE_TEST_SUITE_P(Range, StrToIntInvalid,
                         testing::Values("2147483648", "+2147483648", "-2147483649",
                                         "99999999999999999999999999", "$100000000",
                                         "0x0000000100000000", "$FFFFFFFFFFFFFFFFF"));

// ---- StrToFloat ------------------------------------------------------------

struct FloatCase {
    std::string text;
    std::string separator;
    long double value;
};

std::ostream& operator<<(std::ostream& out, const FloatCase& c) {
    return out << '"' << c.text << "\" with '" << c.separator << '\'';
}

class StrToFloatValid : public testing::TestWithParam<FloatCase> {};

// EXPECT_EQ treats -0 and 0 as equal, so signbit is compared as well to check that the sign of a
// zero comes through.
TEST_P(StrToFloatValid, ConvertsCorrectlyRounded) {
    const long double value = StrToFloat(GetParam().text, GetParam().separator);
    EXPECT_EQ(value, GetParam().value);
    EXPECT_EQ(std::signbit(value), std::signbit(GetParam().value));
}

// A separator with no digits on one side is accepted, even when it stands alone: "." gives 0 and
// "-," gives -0. Spaces may surround the number, and the long pi text must round exactly as the
// long double literal does.
INSTANTIATE_TEST_SUITE_P(
    Fixed, StrToFloatValid,
    testing::Values(FloatCase{"2.4", ".", 2.4L}, FloatCase{"2,4", ",", 2.4L},
                    FloatCase{"2" + arabicSeparator + "4", arabicSeparator, 2.4L},
                    FloatCase{"  2.4  ", ".", 2.4L}, FloatCase{"0", ".", 0.0L},
                    FloatCase{"-0", ".", -0.0L}, FloatCase{"0.1", ".", 0.1L},
                    FloatCase{"+.5", ".", 0.5L}, FloatCase{"-.5", ".", -0.5L},
                    FloatCase{".5", ".", 0.5L}, FloatCase{"5.", ".", 5.0L},
                    FloatCase{"5,", ",", 5.0L}, FloatCase{".", ".", 0.0L},
                    FloatCase{"-,", ",", -0.0L}, FloatCase{"00012.50", ".", 12.5L},
                    FloatCase{"3.14159265358979323846264338327950288419716939937510", ".",
                              3.14159265358979323846264338327950288419716939937510L}));

// An exponent marker with no digits counts as exponent zero, so "1e", "1E+" and "1e- " all give 1.
// Leading zeros in the exponent are read, so "1e0500" is 1e500.
INSTANTIATE_TEST_SUITE_P(
    Exponent, StrToFloatValid,
    testing::Values(FloatCase{"1e2", ".", 100.0L}, FloatCase{"1E+2", ".", 100.0L},
                    FloatCase{"1e-2", ".", 0.01L}, FloatCase{"-1.5e3 ", ".", -1500.0L},
                    FloatCase{"1e", ".", 1.0L}, FloatCase{"1E+", ".", 1.0L},
                    FloatCase{"1e- ", ".", 1.0L}, FloatCase{".e5", ".", 0.0L},
                    FloatCase{"123.456e1", ".", 1234.56L}, FloatCase{"0.001e3", ".", 1.0L},
                    FloatCase{"1000e-3", ".", 1.0L}, FloatCase{"2,5e-0001", ",", 0.25L},
                    FloatCase{"1e499", ".", 1e499L}, FloatCase{"1e0500", ".", 1e500L},
                    FloatCase{"1e-0500", ".", 1e-500L}));

// The mantissa's own position counts with the exponent: 1e4999 alone is too
// large, yet read with enough fraction digits it is not.
INSTANTIATE_TEST_SUITE_P(
    Range, StrToFloatValid,
    testing::Values(FloatCase{"1.18973149535723176502e4932", ".",
                              std::numeric_limits<long double>::max()},
                    FloatCase{"0." + std::string(100, '0') + "1e4999", ".", 1e4898L},
                    FloatCase{"1" + std::string(4990, '0') + "e-4999", ".", 1e-9L},
                    FloatCase{"1e-4940", ".", 1e-4940L}, FloatCase{"1e-4999", ".", 0.0L},
                    FloatCase{"-1e-4999", ".", -0.0L}));

struct InvalidFloatCase {
    std::string text;
    std::string separator;
};

std::ostream& operator<<(std::ostream& out, const InvalidFloatCase& c) {
    return out << '"' << c.text << "\" with '" << c.separator << '\'';
}

class StrToFloatInvalid : public testing::TestWithParam<InvalidFloatCase> {};

// Structured binding splits the parameter; the message names a floating point value rather than an
// integer.
TEST_P(StrToFloatInvalid, ThrowsWithTheTextAsTyped) {
    const auto& [text, separator] = GetParam();
    try {
        StrToFloat(text, separator);
        ADD_FAILURE() << "accepted " << GetParam();
    } catch (const EConvertError& e) {
        EXPECT_EQ(e.what(), "'" + text + "' is not a valid floating point value");
    }
}

// Tabs are rejected even though spaces are not. Grouping separators, hex, inf, nan, a d exponent,
// a doubled or spaced exponent sign, and a fractional exponent are rejected too.
INSTANTIATE_TEST_SUITE_P(
    Shape, StrToFloatInvalid,
    testing::Values(
        InvalidFloatCase{"", "."}, InvalidFloatCase{"   ", "."}, InvalidFloatCase{"-", "."},
        InvalidFloatCase{"+", "."}, InvalidFloatCase{"- ", "."}, InvalidFloatCase{"+-1", "."},
        InvalidFloatCase{"- 1", "."}, InvalidFloatCase{"e5", "."}, InvalidFloatCase{"E5", "."},
        InvalidFloatCase{"-e5", "."}, InvalidFloatCase{"1..5", "."}, InvalidFloatCase{"1.5.", "."},
        InvalidFloatCase{"1 .5", "."}, InvalidFloatCase{"1. 5", "."}, InvalidFloatCase{"1e 5", "."},
        InvalidFloatCase{"1e5x", "."}, InvalidFloatCase{"1e5 x", "."},
        InvalidFloatCase{"1e++5", "."}, InvalidFloatCase{"1e2.5", "."},
        InvalidFloatCase{"1ee5", "."}, InvalidFloatCase{"\t1", "."}, InvalidFloatCase{"1\t", "."},
        InvalidFloatCase{"1,000.5", "."}, InvalidFloatCase{"1.000,5", ","},
        InvalidFloatCase{"0x10", "."}, InvalidFloatCase{"inf", "."}, InvalidFloatCase{"nan", "."},
        InvalidFloatCase{"1d2", "."}));

// A separator other than the one passed in is just a stray character; a
// multi-byte separator counts only when complete.
INSTANTIATE_TEST_SUITE_P(Separator, StrToFloatInvalid,
                         testing::Values(InvalidFloatCase{"2.4", ","}, InvalidFloatCase{"2,4", "."},
                                         InvalidFloatCase{"2.4", arabicSeparator},
                                         InvalidFloatCase{"2" + arabicSeparator.substr(0, 1) + "4",
                                                          arabicSeparator},
                                         InvalidFloatCase{"2" + arabicSeparator + "4", "."}));

// Reading the exponent stops once it reaches 500, and the digit left unread
// rejects the text; 4999 is read in full and is merely too large.
INSTANTIATE_TEST_SUITE_P(
    Exponent, StrToFloatInvalid,
    testing::Values(InvalidFloatCase{"1e5000", "."}, InvalidFloatCase{"1e05000", "."},
                    InvalidFloatCase{"1e-5000", "."}, InvalidFloatCase{"0e5000", "."},
                    InvalidFloatCase{"1e50000", "."}, InvalidFloatCase{"1e4999", "."},
                    InvalidFloatCase{"1e4933", "."}, InvalidFloatCase{"1.19e4932", "."},
                    InvalidFloatCase{"-1e4999", "."},
                    InvalidFloatCase{"1" + std::string(4933, '0'), "."}));

// Qt installs the user's locale in the C library; the conversions must not
// follow it. Needs a comma locale on the machine.
TEST(StrToFloatLocale, IgnoresTheProcessLocale) {
    // The name is copied into a string because later setlocale calls may overwrite the buffer the
    // returned pointer points to.
    const std::string saved = std::setlocale(LC_ALL, nullptr);
    const char* comma = nullptr;
    // Names are tried in turn, and the first one the C library accepts is kept.
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8", "de_DE",
                             "German_Germany.1252"}) {
        if (std::setlocale(LC_ALL, name) != nullptr) {
            comma = name;
            break;
        }
    }
    // A locale that sets but does not use a comma separator counts as missing. The saved locale is
    // restored before skipping or failing, so later tests run unchanged.
    if (comma == nullptr || *std::localeconv()->decimal_point != ',') {
        std::setlocale(LC_ALL, saved.c_str());
        // make test makes the locale, and then a missing one is a fault of the set-up.
        if (std::getenv("BREM_REQUIRE_COMMA_LOCALE") != nullptr)
            FAIL() << "no locale with a decimal comma is installed";
        GTEST_SKIP() << "no locale with a decimal comma is installed";
    }
    // EXPECT assertions do not stop the test, so the restore at the end still runs when one of
    // these fails.
    EXPECT_EQ(StrToFloat("2.4", "."), 2.4L) << comma;
    EXPECT_EQ(StrToFloat("2,4", ","), 2.4L) << comma;
    // The last check covers a tiny exponent under the comma locale, as well as ordinary values.
    EXPECT_EQ(StrToFloat(".5e-4940", "."), 0.5e-4940L) << comma;
    std::setlocale(LC_ALL, saved.c_str());
}

} // namespace
