// What the platforms' line-error counts share: the difference of two readings, and the tally of
// flags that clear as they are read.
#include "LineErrors.h"

#include <algorithm>

LineErrorCounts Since(const LineErrorCounts& earlier, const LineErrorCounts& later) {
    const auto since = [](std::int64_t from, std::int64_t to) {
        return std::max<std::int64_t>(to - from, 0);
    };
    return {since(earlier.framing, later.framing), since(earlier.overrun, later.overrun),
            since(earlier.parity, later.parity), since(earlier.breaks, later.breaks),
            since(earlier.bufferOverrun, later.bufferOverrun)};
}

LineErrorCounts LineErrorTally::Add(const LineErrorKinds& seen) {
    std::lock_guard guard(lock_);
    counts_.framing += seen.framing ? 1 : 0;
    counts_.overrun += seen.overrun ? 1 : 0;
    counts_.parity += seen.parity ? 1 : 0;
    counts_.breaks += seen.breaks ? 1 : 0;
    counts_.bufferOverrun += seen.bufferOverrun ? 1 : 0;
    return counts_;
}
