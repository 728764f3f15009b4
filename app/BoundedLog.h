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
void AppendToLog(QPlainTextEdit& log, const std::deque<TLogLine>& lines, std::int64_t leftOut = 0,
                 std::size_t gapAt = 0);
