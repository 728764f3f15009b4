// The decimal separator from the POSIX locale, which no one changes while the tool runs.
#include "RegionalSettings.h"

#include <QLocale>

std::string SystemDecimalSeparator() {
    return QLocale::system().decimalPoint().toStdString();
}

void WatchRegionalSettings(QApplication&) {
    // A POSIX process takes its locale from its environment when it starts: nothing announces
    // a change, and Qt sends LocaleChange itself when the program's own locale changes.
}
