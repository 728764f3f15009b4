// The time of each line in the log: kept in its block, shown when the mouse rests on the line.
#pragma once

#include "LogLine.h"

#include <QString>

class QPlainTextEdit;
class QTextBlock;

// A block keeps its line's time as its user state, which costs no memory of its own: the
// seconds since 1970 as an unsigned 32-bit number, which lasts until 2106. A block the user
// made, and a line logged at a time outside that range, have none.
void SetLineTime(QTextBlock& block, TLineTime at);
TLineTime LineTimeOf(const QTextBlock& block);

// "2026-12-17 03:12:05", local time.
QString ShownTime(TLineTime at);
// "2026-12-17T03:12:05+01:00": local time with its offset from UTC, as ISO 8601 writes it.
QString IsoTime(TLineTime at);

// From now on, resting the mouse on a line of `log` that has a time shows that time.
void ShowLineTimes(QPlainTextEdit& log);
