// The drain's bound, the lines that account for a test's bytes, and the test's line errors.
#include "TestEnd.h"

#include "Conversions.h"

#include <algorithm>
#include <utility>

namespace {
// A USB adapter holds what it received for up to 16 ms before it sends it on, and the reader's
// read returns kReadInterval after the last byte.
constexpr std::chrono::milliseconds kDrainLatency{100};

// Written and read only by the main thread, from Start to Stop.
std::optional<LineErrorCounts> LineErrorsAtStart;
} // namespace

std::chrono::milliseconds DrainBound(std::int64_t outstanding, std::int64_t baud) {
    if (baud <= 0)
        return kDrainMost;
    const std::int64_t bytes = std::max<std::int64_t>(outstanding, 0);
    const std::int64_t ms = std::min<std::int64_t>(bytes, INT64_MAX / 10000) * 10000 / baud;
    return std::min(kDrainMost, kDrainLatency + std::chrono::milliseconds(ms));
}

std::string TotalsLine(const TTestEnd& end) {
    if (!end.ReaderRanToStop || end.Written == end.Read)
        return {};
    if (end.Written > end.Read && end.LineStillBusy)
        return IntToStr(end.Written - end.Read) +
               " bytes written were still on their way back when Stop closed the port.";
    if (end.Written > end.Read)
        return IntToStr(end.Written - end.Read) + " bytes written never came back.";
    return IntToStr(end.Read - end.Written) + " more bytes came back than were written.";
}

std::string LineErrorsLine(const TTestEnd& end) {
    if (!end.LineErrors || *end.LineErrors == LineErrorCounts{})
        return {};
    const LineErrorCounts& counts = *end.LineErrors;
    return "Line errors: " + IntToStr(counts.framing) + " framing, " + IntToStr(counts.overrun) +
           " overrun, " + IntToStr(counts.parity) + " parity, " + IntToStr(counts.breaks) +
           " break, " + IntToStr(counts.bufferOverrun) + " buffer overrun.";
}

void NoteLineErrorsAtStart(PortHandle port) {
    LineErrorsAtStart = ComPortLineErrors(port);
}

std::optional<LineErrorCounts> TestLineErrors(PortHandle port) {
    const std::optional<LineErrorCounts> now = ComPortLineErrors(port);
    const std::optional<LineErrorCounts> start = std::exchange(LineErrorsAtStart, std::nullopt);
    if (!now || !start)
        return std::nullopt;
    return Since(*start, *now);
}
