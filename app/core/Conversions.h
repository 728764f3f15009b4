// The text conversions of the settings fields and the log, plain C++ in any locale.
//
// No dependence on the C locale, so that they read the same whatever locale Qt installs; the
// decimal separator is always passed in.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

// A settings field that does not convert. It ends the click handler, and its
// message is what the error box shows.
class EConvertError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Decimal with an optional sign, or hexadecimal after "$", "x", "X", "0x" or
// "0X" (no sign); leading spaces only, nothing after the digits. Hexadecimal
// takes any 32 bits, so 80000000 to FFFFFFFF give negative numbers.
std::int32_t StrToInt(const std::string& text);

// What the COM field names: a port number, or a device (then `number` is 0).
struct TPortField {
    std::int32_t number;
    std::string device;
};

// Reads the COM field: a device path where ports have them (`devicePaths`, and text beginning
// with "/"), else a number as StrToInt reads it.
TPortField ReadPortField(const std::string& text, bool devicePaths);

// Fixed or exponent notation with the given decimal separator, spaces allowed
// before and after; correctly rounded to long double. A value beyond long
// double's range throws, one too small for it gives 0 or a denormal.
long double StrToFloat(const std::string& text, const std::string& decimalSeparator);

// The read time-out in ticks of a tenth of a second: seconds * 10, halves to even. `text` is
// the field as typed, for the error when the ticks do not fit 32 bits.
std::int32_t TimeoutTicks(long double seconds, const std::string& text);

// Signed decimal. 64 bits wide, since the mismatch count of a long flood passes 2^31.
std::string IntToStr(std::int64_t value);

// Exactly two upper-case digits: "0A", "FF".
std::string IntToHex2(std::uint8_t value);
