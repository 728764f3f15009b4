// What the platforms' line-error counts share.
#include "LineErrors.h"

LineErrorCounts Since(const LineErrorCounts& earlier, const LineErrorCounts& later) {
    return {later.framing - earlier.framing, later.overrun - earlier.overrun,
            later.parity - earlier.parity, later.breaks - earlier.breaks,
            later.bufferOverrun - earlier.bufferOverrun};
}
