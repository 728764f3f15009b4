// The log view: appends the workers' lines, keeping its first and its newest lines.
#pragma once

#include "LogLine.h"

#include <cstddef>
#include <cstdint>
#include <deque>

class QPlainTextEdit;

// Appends each line on a line of its own: after a log that is empty or ends
// with a line break, the line and a break; otherwise a break and the line (so
// text the user typed stays on its own line). `leftOut` lines that never reached
// the log belong just before lines[gapAt]. The log keeps its first kLogHeadLines
// lines and its newest kLogTailLines, with one line between them that counts the
// lines left out. Each line keeps its time, if it has one. Moves the caret to the end and
// scrolls it into view.
//
// Lines after a gap cannot follow the log's newest lines without a marker between. `Cut` leaves
// out every line after the head at once, so that the one marker stands before them. `Defer` puts a
// newer marker before them and lets the older lines go as newer ones come, so
// that an append costs no more than its own lines; once none of the older lines is left, or at
// FinishLog, the two markers are one again.
enum class TGapJoin { Cut, Defer };
void AppendToLog(QPlainTextEdit& log, const std::deque<TLogLine>& lines, std::int64_t leftOut = 0,
                 std::size_t gapAt = 0, TGapJoin join = TGapJoin::Cut);

// Leaves out the older lines that still stand before a newer marker, which joins the marker.
void FinishLog(QPlainTextEdit& log);

// From now on the bound leaves out any line of the log but its last one, until the next call:
// Stop's own line, which a flood of lines after it would otherwise push out.
void KeepLastLine(QPlainTextEdit& log);

// Whether the log holds its first kLogHeadLines lines.
bool LogHeadIsFull(const QPlainTextEdit& log);
