// The lines and figures that account for a run's bytes and its line errors.
#include "RunEnd.h"

#include "Conversions.h"

#include <algorithm>

// Clamped at zero, so at most one of Lost and Extra is nonzero: 1000 written and 744 read give
// Lost 256 and Extra 0.
std::optional<std::int64_t> TRunEnd::Lost() const {
    if (!ReaderRanToStop || LineStillBusy)
        return std::nullopt;
    return std::max<std::int64_t>(Written - Read, 0);
}

std::optional<std::int64_t> TRunEnd::Extra() const {
    if (!ReaderRanToStop || LineStillBusy)
        return std::nullopt;
    return std::max<std::int64_t>(Read - Written, 0);
}

std::optional<std::int64_t> TRunEnd::LineErrorsInAll() const {
    if (!LineErrors)
        return std::nullopt;
    return LineErrors->framing + LineErrors->overrun + LineErrors->parity + LineErrors->breaks +
           LineErrors->bufferOverrun;
}

// Keeps the order totals, line errors, then sharing, and leaves out each one that has nothing to
// say, so a run with agreeing totals and no errors may give no lines.
std::vector<std::string> TRunEnd::Lines() const {
    std::vector<std::string> lines;
    for (const std::string& line : {TotalsLine(*this), LineErrorsLine(*this), Sharing})
        if (!line.empty())
            lines.push_back(line);
    return lines;
}

std::string TotalsLine(const TRunEnd& end) {
    if (!end.ReaderRanToStop || end.Written == end.Read)
        return {};
    // This must come before the plain lost case, since both need Written above Read and only the
    // busy line makes the shortfall possibly in transit.
    if (end.Written > end.Read && end.LineStillBusy)
        return IntToStr(end.Written - end.Read) +
               " bytes written were still on their way back when Stop closed the port.";
    if (end.Written > end.Read)
        return IntToStr(end.Written - end.Read) + " bytes written never came back.";
    return IntToStr(end.Read - end.Written) + " more bytes came back than were written.";
}

std::string LineErrorsLine(const TRunEnd& end) {
    // Counts that are all zero equal a default LineErrorCounts, so a run without errors adds no
    // line.
    if (!end.LineErrors || *end.LineErrors == LineErrorCounts{})
        return {};
    const LineErrorCounts& counts = *end.LineErrors;
    return "Line errors: " + IntToStr(counts.framing) + " framing, " + IntToStr(counts.overrun) +
           " overrun, " + IntToStr(counts.parity) + " parity, " + IntToStr(counts.breaks) +
           " break, " + IntToStr(counts.bufferOverrun) + " buffer overrun.";
}

std::optional<LineErrorCounts> RunLineErrors(const std::optional<LineErrorCounts>& atStart,
                                             const std::optional<LineErrorCounts>& atEnd) {
    // If either reading is missing, the difference is unknown.
    if (!atStart || !atEnd)
        return std::nullopt;
    return Since(*atStart, *atEnd);
}
