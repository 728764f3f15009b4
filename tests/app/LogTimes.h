// What the tests of the log's times and of its saving share: a known time in a fixed zone, and
// each line's time as the log holds it.
#pragma once

#include "LineTimes.h"
#include "LogLine.h"
#include "MainUnit.h"

#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextDocument>

#include <cstdlib>
#include <ctime>
#include <vector>

// 2027-01-15 08:00:00 UTC, which the tests' time zone shows as 11:00:00.
inline constexpr TLineTime Known = 1800000000;

// A zone without summer time: three hours ahead of UTC all year.
inline void UseTheTestsZone() {
    qputenv("TZ", "XST-3");
    tzset();
}

inline QTextBlock Block(const TMainForm& form, int number) {
    return form.LogMemo->document()->findBlockByNumber(number);
}

// Each line's time, or kNoLineTime, from the first block to the last.
inline std::vector<TLineTime> LineTimes(const TMainForm& form) {
    std::vector<TLineTime> times;
    for (QTextBlock block = form.LogMemo->document()->begin(); block.isValid();
         block = block.next())
        times.push_back(LineTimeOf(block));
    return times;
}
