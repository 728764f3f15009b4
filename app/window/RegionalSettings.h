// The user's regional settings as far as the tool uses them: the decimal separator of the
// read time-out, and the news that it changed.
#pragma once

#include <string>

class QApplication;

// The decimal separator of the user's regional settings, as they are now.
std::string SystemDecimalSeparator();

// From now on, a change of the regional settings that the system announces reaches every
// top-level window as a QEvent::LocaleChange. Call once, from the main thread.
void WatchRegionalSettings(QApplication& application);
