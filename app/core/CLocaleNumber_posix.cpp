// The C library's number reading in the C locale, on POSIX: strtold_l.
#include "CLocaleNumber.h"

#include <cstdlib>
#include <locale.h>

long double StrToLongDoubleC(const char* text) {
    // Qt sets the process locale to the user's, whose rules strtold would follow.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", nullptr);
    return strtold_l(text, nullptr, cLocale);
}
