// The C library's reading of a plain number, whatever the process locale: the conversions
// hand it text without a decimal point, and only its digits and exponent may count.
#pragma once

// strtold on `text` with the C locale's rules; errno is ERANGE on overflow and underflow.
// The result is the 80-bit extended format, which the conversions' rounding depends on.
long double StrToLongDoubleC(const char* text);
