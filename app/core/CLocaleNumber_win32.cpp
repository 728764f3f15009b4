// The C library's number reading on Windows: MinGW-w64's own strtold.
#include "CLocaleNumber.h"

#include <cstdlib>

long double StrToLongDoubleC(const char* text) {
    // MinGW-w64's strtold is its own (msvcrt has none), reads the full 80-bit format, and looks
    // at the locale only for a decimal point, which the text never has.
    return std::strtold(text, nullptr);
}
