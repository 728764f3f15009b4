// The echo's faults, byte by byte.
#include "EchoFaults.h"

void Echo::Append(const char* data, std::size_t size, std::vector<char>& out) {
    if (faults_.silent)
        return;
    // With no byte fault set, the bytes go out as they came and only the count moves, so the
    // per-byte checks are skipped entirely.
    if (faults_.drop == 0 && faults_.corrupt == 0 && faults_.duplicate == 0 &&
        faults_.dropBlock.size == 0 && faults_.duplicateBlock.size == 0) {
        out.insert(out.end(), data, data + size);
        count_ += size;
        return;
    }
    for (std::size_t i = 0; i < size; ++i) {
        // Counting before any check makes the first byte 1, so with drop 3 the bytes dropped are
        // 3, 6, 9 and so on.
        ++count_;
        if (Hit(faults_.drop) || faults_.dropBlock.Holds(count_)) {
            // A doubled block repeats what went of it.
            if (faults_.duplicateBlock.Ends(count_))
                RepeatBlock(out);
            continue;
        }
        // XOR with 0xFF flips every bit, so a received 0x41 goes back as 0xBE.
        const char byte = Hit(faults_.corrupt) ? static_cast<char>(data[i] ^ 0xFF) : data[i];
        out.push_back(byte);
        if (Hit(faults_.duplicate))
            out.push_back(byte);
        if (faults_.duplicateBlock.Holds(count_)) {
            // count_ has not moved since the doubling above, so Hit answers the same and this
            // takes just the one or two copies pushed for this byte.
            const std::size_t from = out.size() - (Hit(faults_.duplicate) ? 2 : 1);
            block_.insert(block_.end(), out.begin() + static_cast<std::ptrdiff_t>(from), out.end());
        }
        if (faults_.duplicateBlock.Ends(count_))
            RepeatBlock(out);
    }
}

void Echo::RepeatBlock(std::vector<char>& out) {
    out.insert(out.end(), block_.begin(), block_.end());
    // Emptied so the next block starts its copy afresh.
    block_.clear();
}
