// What the end of a run learnt of it, and the lines with which Stop accounts for its bytes.
//
// The writer ends first. Then the reader takes what is still on its way back (the drain,
// Drain.h), and only then is the port closed, so the bytes read and the bytes written differ only
// by what the line lost or invented, and Stop names that difference: a line that loses or doubles
// whole 256-byte blocks breaks no sequence, and would otherwise say "0 mismatches".
#pragma once

#include "ComThreads.h"
#include "LineErrors.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct TRunEnd {
    // The reader ran until Stop: its total is all that came back.
    bool ReaderRanToStop = false;
    std::int64_t Written = 0;
    std::int64_t Read = 0;
    // The line was still returning bytes when Stop closed the port, or Stop could not tell: what
    // had not come back may yet have been on its way.
    bool LineStillBusy = false;
    // The driver's count of this run's line errors, where it keeps one.
    std::optional<LineErrorCounts> LineErrors;
    // The reader's figures as it ended.
    TReaderFigures Reader;
    // The programs other than this one that read from or opened the port during the run, as one
    // line; empty where none did.
    std::string Sharing;

    // The bytes written that never came back, and those that came back beyond the bytes written:
    // known once the reader has taken all that came back (it ran to Stop, and the line was not
    // still busy).
    std::optional<std::int64_t> Lost() const;
    std::optional<std::int64_t> Extra() const;
    // The line errors of every kind together, where the driver counts them.
    std::optional<std::int64_t> LineErrorsInAll() const;
    // What the log says of the run before "Done.": the totals line, the line errors line and the
    // other programs at the port, each where it has something to say.
    std::vector<std::string> Lines() const;
};

// "343552 bytes written never came back." or "512 more bytes came back than were written.",
// or, where the line was still busy, "13333 bytes written were still on their way back when
// Stop closed the port."; empty when the totals agree or the reader ended before Stop.
std::string TotalsLine(const TRunEnd& end);

// "Line errors: 3 framing, 0 overrun, 0 parity, 0 break, 0 buffer overrun."; empty when the
// driver counted none, or keeps no count.
std::string LineErrorsLine(const TRunEnd& end);

// The run's line errors from the driver's counts as the run began and as it ended; none where
// either reading has none. Counts only grow, but for a device that was reset: where a driver
// keeps flags that clear as they are read (Windows), the port counts the readings that show each.
std::optional<LineErrorCounts> RunLineErrors(const std::optional<LineErrorCounts>& atStart,
                                             const std::optional<LineErrorCounts>& atEnd);
