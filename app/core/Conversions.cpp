// Reading the settings fields and writing the numbers of the log, digit by digit.
#include "Conversions.h"

#include "CLocaleNumber.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

int HexDigitValue(char c) {
    if (IsDigit(c)) {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

std::size_t SkipSpaces(const std::string& text, std::size_t i) {
    while (i < text.size() && text[i] == ' ') {
        ++i;
    }
    return i;
}

// Reads "digits e exponent", which carries no decimal point.
long double ParseNormalized(const std::string& normalized, bool& overflow) {
    errno = 0;
    const long double value = StrToLongDoubleC(normalized.c_str());
    // ERANGE with a finite result is underflow, which is accepted.
    overflow = errno == ERANGE && std::isinf(value);
    return value;
}

} // namespace

std::int32_t StrToInt(const std::string& text) {
    const auto invalid = [&text] {
        return EConvertError("'" + text + "' is not a valid integer value");
    };

    std::size_t i = SkipSpaces(text, 0);
    bool negative = false;
    bool hex = false;
    if (i < text.size()) {
        const char c = text[i];
        if (c == '+' || c == '-') {
            negative = c == '-';
            ++i;
        } else if (c == '$' || c == 'x' || c == 'X') {
            hex = true;
            ++i;
        } else if (c == '0' && i + 1 < text.size() && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
            hex = true;
            i += 2;
        }
    }
    if (i == text.size()) {
        throw invalid();
    }

    const std::uint64_t base = hex ? 16 : 10;
    const std::uint64_t limit = hex ? 0xFFFFFFFFu : negative ? 2147483648u : 2147483647u;
    std::uint64_t value = 0;
    for (; i < text.size(); ++i) {
        const int digit = hex ? HexDigitValue(text[i]) : IsDigit(text[i]) ? text[i] - '0' : -1;
        if (digit < 0) {
            throw invalid();
        }
        // Checked at every digit, so that any number of leading zeros is fine
        // and the accumulator never overflows.
        value = value * base + static_cast<std::uint64_t>(digit);
        if (value > limit) {
            throw invalid();
        }
    }
    if (negative) {
        return static_cast<std::int32_t>(-static_cast<std::int64_t>(value));
    }
    // Hexadecimal above 7FFFFFFF keeps its bits and so turns negative.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
}

long double StrToFloat(const std::string& text, const std::string& decimalSeparator) {
    const auto invalid = [&text] {
        return EConvertError("'" + text + "' is not a valid floating point value");
    };

    std::size_t i = SkipSpaces(text, 0);
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }

    // The value is digits * 10^exponent: the separator is dropped and the
    // fraction's length moves into the exponent.
    std::string digits;
    std::int64_t exponent = 0;
    bool hasMantissa = false;
    for (; i < text.size() && IsDigit(text[i]); ++i) {
        digits += text[i];
        hasMantissa = true;
    }
    if (!decimalSeparator.empty() &&
        text.compare(i, decimalSeparator.size(), decimalSeparator) == 0) {
        i += decimalSeparator.size();
        hasMantissa = true;
        for (; i < text.size() && IsDigit(text[i]); ++i) {
            digits += text[i];
            --exponent;
        }
    }
    if (!hasMantissa) {
        throw invalid();
    }

    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        bool negativeExponent = false;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
            negativeExponent = text[i] == '-';
            ++i;
        }
        // Reading stops once the exponent reaches 500; a digit left over is
        // then caught below as text after the number.
        int exponentRead = 0;
        for (; i < text.size() && IsDigit(text[i]) && exponentRead < 500; ++i) {
            exponentRead = exponentRead * 10 + (text[i] - '0');
        }
        exponent += negativeExponent ? -exponentRead : exponentRead;
    }

    if (SkipSpaces(text, i) != text.size()) {
        throw invalid();
    }

    bool overflow = false;
    const long double magnitude =
        ParseNormalized((digits.empty() ? "0" : digits) + "e" + std::to_string(exponent), overflow);
    if (overflow) {
        throw invalid();
    }
    return negative ? -magnitude : magnitude;
}

std::int32_t TimeoutTicks(long double seconds, const std::string& text) {
    const long double ticks = seconds * 10;
    // Both bounds are exact in long double; the negated form also rejects NaN
    // and the infinity of an overflowing product. -2147483648.5 rounds to the
    // even -2147483648 and fits, 2147483647.5 rounds to 2147483648 and does not.
    if (!(ticks >= -2147483648.5L && ticks < 2147483647.5L)) {
        throw EConvertError(
            "'" + text +
            "' is out of range for a read time-out: it must lie between -214748364.8 and "
            "214748364.7 seconds");
    }
    // remainder() rounds its quotient to nearest with halves to even whatever
    // the floating-point rounding mode, and the difference is exact.
    return static_cast<std::int32_t>(ticks - std::remainder(ticks, 1.0L));
}

std::string IntToStr(std::int64_t value) {
    return std::to_string(value);
}

std::string IntToHex2(std::uint8_t value) {
    static constexpr char hexDigits[] = "0123456789ABCDEF";
    return {hexDigits[value >> 4], hexDigits[value & 0x0F]};
}

TPortField ReadPortField(const std::string& text, bool devicePaths) {
    if (devicePaths && text.starts_with('/'))
        return {0, text};
    return {StrToInt(text), {}};
}
