// Checks the conversions against a second reading of the same rules, written
// differently on purpose: the integer forms are matched whole, one form at a
// time, and handed to std::from_chars; the floating-point text is cut at its
// exponent and separator, and its value comes from strtold on a C-locale
// rewrite of the text itself rather than on the module's normalized digits.

#include "Conversions.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <optional>
#include <string>
#include <string_view>

namespace {

// True on empty input as well, so callers that need at least one digit check emptiness themselves,
// as ReferenceInt does and ReferenceFloat does for the whole part.
bool AllDecimal(std::string_view s) {
    for (const char c : s) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

// Takes either case of a to f and, like AllDecimal, is true on an empty view.
bool AllHex(std::string_view s) {
    for (const char c : s) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
            return false;
        }
    }
    return true;
}

// Strips only the space character at the front; an empty or all-space text gives an empty view,
// which every later check rejects.
std::string_view WithoutLeadingSpaces(std::string_view s) {
    const std::size_t first = s.find_first_not_of(' ');
    return first == std::string_view::npos ? std::string_view() : s.substr(first);
}

// Trailing spaces are not stripped here, so "12 " fails AllDecimal and is expected to be rejected.
std::optional<std::int32_t> ReferenceInt(std::string_view text) {
    const std::string_view body = WithoutLeadingSpaces(text);
    // A prefix with nothing or a non-hex character after it falls through to the decimal reading,
    // which then rejects the letter or "$"; "0x" itself matches "0x" only, since "x" must start
    // the body.
    for (const std::string_view prefix : {"$", "x", "X", "0x", "0X"}) {
        const std::string_view digits =
            body.starts_with(prefix) ? body.substr(prefix.size()) : std::string_view();
        if (!digits.empty() && AllHex(digits)) {
            // Hex is read as 32 unsigned bits and reinterpreted, so "$FFFFFFFF" gives 4294967295
            // and then -1, while nine significant digits overflow from_chars and are rejected.
            std::uint32_t bits = 0;
            const char* last = digits.data() + digits.size();
            const auto [end, ec] = std::from_chars(digits.data(), last, bits, 16);
            if (ec != std::errc() || end != last) {
                return std::nullopt;
            }
            return static_cast<std::int32_t>(bits);
        }
    }
    // from_chars takes a minus sign of its own, but no plus sign.
    const bool plus = body.starts_with('+');
    const std::string_view number = plus ? body.substr(1) : body;
    // A minus stays in `number` for from_chars to read and is dropped only from `digits`; after a
    // plus it is kept in `digits`, so "+-5" fails AllDecimal.
    const std::string_view digits = !plus && number.starts_with('-') ? number.substr(1) : number;
    if (digits.empty() || !AllDecimal(digits)) {
        return std::nullopt;
    }
    std::int32_t value = 0;
    const char* last = number.data() + number.size();
    // Out of range, such as "2147483648", sets an error and is rejected, while "-2147483648" fits.
    const auto [end, ec] = std::from_chars(number.data(), last, value);
    if (ec != std::errc() || end != last) {
        return std::nullopt;
    }
    return value;
}

long double CLocaleStrtold(const std::string& text, bool& overflow) {
    // The C locale object is made once and set for this thread alone around the call, so the
    // process-wide comma locale from LLVMFuzzerInitialize cannot change how "." is read.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", nullptr);
    const locale_t previous = uselocale(cLocale);
    errno = 0;
    char* end = nullptr;
    const long double value = std::strtold(text.c_str(), &end);
    // Only an infinite result counts as overflow; an underflow to zero or a tiny value is still a
    // value the module must return.
    overflow = errno == ERANGE && std::isinf(value);
    uselocale(previous);
    // The rewrite is built from checked pieces, so a partial read is a fault of the reference and
    // stops the run.
    if (end != text.c_str() + text.size()) {
        std::fprintf(stderr, "reference rewrite \"%s\" not read whole\n", text.c_str());
        std::abort();
    }
    return value;
}

// Trims spaces at both ends, splits at the first e or E, takes one sign, then splits the mantissa
// at the first separator, which may be several bytes long.
std::optional<long double> ReferenceFloat(std::string_view text, std::string_view separator) {
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view body = text.substr(first, text.find_last_not_of(' ') + 1 - first);

    const std::size_t exponentAt = body.find_first_of("eE");
    std::string_view mantissa = body.substr(0, exponentAt);
    std::string_view exponent =
        exponentAt == std::string_view::npos ? std::string_view() : body.substr(exponentAt + 1);

    const bool negative = mantissa.starts_with('-');
    if (negative || mantissa.starts_with('+')) {
        mantissa.remove_prefix(1);
    }
    const std::size_t separatorAt = mantissa.find(separator);
    const bool hasSeparator = separatorAt != std::string_view::npos;
    const std::string_view whole = mantissa.substr(0, separatorAt);
    const std::string_view fraction =
        hasSeparator ? mantissa.substr(separatorAt + separator.size()) : std::string_view();
    // Either side of the separator may be empty, so "." alone is accepted and rewritten as
    // "0.e+0", giving 0; with no separator the whole part must have a digit.
    if (!AllDecimal(whole) || !AllDecimal(fraction) || (whole.empty() && !hasSeparator)) {
        return std::nullopt;
    }

    char exponentSign = '+';
    if (exponent.starts_with('-') || exponent.starts_with('+')) {
        exponentSign = exponent[0];
        exponent.remove_prefix(1);
    }
    // An empty exponent passes, so "1e" is read as "1.e+0", giving 1.
    if (!AllDecimal(exponent)) {
        return std::nullopt;
    }
    // Digits are read while the exponent so far is below 500: any exponent
    // of 5000 or more leaves a digit unread, and none below it does.
    const std::size_t significant = std::min(exponent.find_first_not_of('0'), exponent.size());
    exponent.remove_prefix(significant);
    // After leading zeros are dropped, "04999" keeps "4999" and is read, while "5000" or any five
    // digits is rejected.
    if (exponent.size() > 4 || (exponent.size() == 4 && exponent[0] >= '5')) {
        return std::nullopt;
    }

    // For "-,5e3" with separator "," the rewrite is "-0.5e+3", giving -500; the sign is kept even
    // on zero, so "-0" gives negative zero.
    const std::string rewrite =
        std::string(negative ? "-" : "") + std::string(whole.empty() ? "0" : whole) + "." +
        std::string(fraction) + "e" + exponentSign + std::string(exponent.empty() ? "0" : exponent);
    bool overflow = false;
    const long double value = CLocaleStrtold(rewrite, overflow);
    if (overflow) {
        return std::nullopt;
    }
    return value;
}

std::optional<std::int32_t> ReferenceTicks(long double seconds) {
    // Seconds become tenths, and NaN or an infinite product has no tick count.
    const long double product = seconds * 10;
    if (!std::isfinite(product)) {
        return std::nullopt;
    }
    // The fuzzer leaves the rounding mode at its default, to nearest even.
    const long double ticks = std::nearbyint(product);
    // The range is checked after rounding, so a product just past 2147483647 that rounds up is
    // rejected.
    if (ticks < -2147483648.0L || ticks > 2147483647.0L) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(ticks);
}

// Aborting makes the fuzzer keep the input that caused the disagreement.
[[noreturn]] void Disagree(const char* what, const std::string& text) {
    std::fprintf(stderr, "%s disagrees on \"%s\"\n", what, text.c_str());
    std::abort();
}

// A rejection must carry the exact message with the input quoted in it, not just any
// EConvertError.
void CheckRejection(const char* what, const std::string& text, const EConvertError& error,
                    const std::string& expected) {
    // what() ends at the first NUL the text may hold, so compare as C strings.
    if (std::strcmp(error.what(), expected.c_str()) != 0) {
        std::fprintf(stderr, "%s: message \"%s\"\n", what, error.what());
        Disagree(what, text);
    }
}

// Accepting where the reference rejects, a different tick count, or throwing where the reference
// has a value all count as disagreement.
void CheckTicks(long double seconds, const std::string& text) {
    const std::optional<std::int32_t> expected = ReferenceTicks(seconds);
    try {
        const std::int32_t ticks = TimeoutTicks(seconds, text);
        if (!expected || ticks != *expected) {
            std::fprintf(stderr, "TimeoutTicks(%.25Lg) = %d\n", seconds, ticks);
            Disagree("TimeoutTicks", text);
        }
    } catch (const EConvertError& e) {
        if (expected) {
            std::fprintf(stderr, "TimeoutTicks(%.25Lg) threw, expected %d\n", seconds, *expected);
            Disagree("TimeoutTicks", text);
        }
        CheckRejection(
            "TimeoutTicks", text, e,
            "'" + text +
                "' is out of range for a read time-out: it must lie between -214748364.8 and "
                "214748364.7 seconds");
    }
}

void CheckInt(const std::string& text) {
    const std::optional<std::int32_t> expected = ReferenceInt(text);
    try {
        const std::int32_t value = StrToInt(text);
        if (!expected || value != *expected) {
            std::fprintf(stderr, "StrToInt = %d\n", value);
            Disagree("StrToInt", text);
        }
    } catch (const EConvertError& e) {
        if (expected) {
            std::fprintf(stderr, "StrToInt threw, expected %d\n", *expected);
            Disagree("StrToInt", text);
        }
        CheckRejection("StrToInt", text, e, "'" + text + "' is not a valid integer value");
    }
}

void CheckFloat(const std::string& text, const std::string& separator) {
    const std::optional<long double> expected = ReferenceFloat(text, separator);
    try {
        const long double value = StrToFloat(text, separator);
        // Zero and negative zero compare equal, so the sign bit is compared as well.
        if (!expected || value != *expected || std::signbit(value) != std::signbit(*expected)) {
            std::fprintf(stderr, "StrToFloat(separator \"%s\") = %.25Lg, expected %.25Lg\n",
                         separator.c_str(), value, expected.value_or(NAN));
            Disagree("StrToFloat", text);
        }
        // Each accepted value is also fed to TimeoutTicks, with the same text used in its message.
        CheckTicks(value, text);
    } catch (const EConvertError& e) {
        if (expected) {
            std::fprintf(stderr, "StrToFloat(separator \"%s\") threw, expected %.25Lg\n",
                         separator.c_str(), *expected);
            Disagree("StrToFloat", text);
        }
        CheckRejection("StrToFloat", text, e, "'" + text + "' is not a valid floating point value");
    }
}

} // namespace

// Run under the user's locale, as the window does, when a comma locale is
// installed: the conversions must not notice.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // setlocale changes the whole process; the first of these names that is installed is kept.
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"}) {
        if (std::setlocale(LC_ALL, name) != nullptr) {
            std::fprintf(stderr, "INFO: running in locale %s\n", name);
            return 0;
        }
    }
    // make test makes the locale, and then a missing one is a fault of the set-up.
    if (std::getenv("BREM_REQUIRE_COMMA_LOCALE") != nullptr) {
        std::fprintf(stderr, "no locale with a decimal comma is installed\n");
        std::exit(1);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Built with an explicit size, so NUL bytes in the input stay in the text.
    const std::string text(reinterpret_cast<const char*>(data), size);
    CheckInt(text);
    // The same text is tried with each separator, so "1,5" must be rejected under "." and accepted
    // under ",".
    for (const char* separator : {".", ",", "\xD9\xAB"}) {
        CheckFloat(text, separator);
    }
    // Any bit pattern as seconds, non-finite and invalid encodings included,
    // which no text yields.
    long double seconds = 0;
    // The first 10 input bytes are copied into the value's first 10 bytes; shorter inputs skip
    // this check.
    if (size >= 10) {
        std::memcpy(&seconds, data, 10);
        CheckTicks(seconds, text);
    }
    return 0;
}
