// How Stop ends a test so that every byte is accounted for, and the lines that say so.
//
// The writer ends first. Then the reader takes what is still on its way back until the line has
// been quiet for a while, within a bound that follows from the line's rate and what was still out
// (a stalled or vanished line stays prompt); only then is the port closed. So the bytes read and
// the bytes written differ only by what the line lost or invented, and Stop names that
// difference: a line that loses or doubles whole 256-byte blocks breaks no sequence, and would
// otherwise say "0 mismatches".
#pragma once

#include "LineErrors.h"
#include "SerBlocking.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

// A write that has not returned this long after Stop asked the writer to end is held back by
// flow control: the close ends it.
inline constexpr std::chrono::milliseconds kWriterEndLimit{500};

// The line counts as quiet once nothing has come for this long: Start settles for it before a
// test, and the drain ends at it. The drain lasts no longer than kDrainMost in all.
inline constexpr std::chrono::milliseconds kQuietLine{20};
inline constexpr std::chrono::milliseconds kDrainMost{1000};

// How long the echo of `outstanding` bytes may take on a line of `baud` (10 bits a byte), with
// room for an adapter's latency; kDrainMost where the rate is not known, and never more.
std::chrono::milliseconds DrainBound(std::int64_t outstanding, std::int64_t baud);

// What Stop learnt of the test it ended.
struct TTestEnd {
    // The reader ran until Stop: its total is all that came back.
    bool ReaderRanToStop = false;
    std::int64_t Written = 0;
    std::int64_t Read = 0;
    // The drain reached its bound while bytes were still coming back: the line was slower than
    // what was out on it, and what had not come back may yet have been on its way.
    bool LineStillBusy = false;
    // The driver's count of this test's line errors, where it keeps one.
    std::optional<LineErrorCounts> LineErrors;
};

// "343552 bytes written never came back." or "512 more bytes came back than were written.",
// or, where the line was still busy, "13333 bytes written were still on their way back when
// Stop closed the port."; empty when the totals agree or the reader ended before Stop.
std::string TotalsLine(const TTestEnd& end);

// "Line errors: 3 framing, 0 overrun, 0 parity, 0 break, 0 buffer overrun."; empty when the
// driver counted none, or keeps no count.
std::string LineErrorsLine(const TTestEnd& end);

// Notes the port's line-error counts as the test begins, for the test's own at its end.
void NoteLineErrorsAtStart(PortHandle port);

// The test's line errors since NoteLineErrorsAtStart, read before the port closes.
std::optional<LineErrorCounts> TestLineErrors(PortHandle port);
