// The reader's check of the counting pattern, free of threads and ports.
#pragma once

#include "Conversions.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

// "Mismatch, 13 <> 12": the byte received, then the byte expected.
inline std::string MismatchLine(std::uint8_t received, std::uint8_t expected) {
    return "Mismatch, " + IntToHex2(received) + " <> " + IntToHex2(expected);
}

// Every byte must be one more, modulo 256, than the byte before it. The first
// byte starts the sequence, and after a mismatch the sequence goes on from the
// byte actually received, so a lost or doubled byte costs one mismatch and a
// corrupted byte two.
class TSequenceCheck {
public:
    // Checks `block`, calling report(line) for each byte that breaks the sequence, or
    // report(received, expected) for a caller that makes no line of it.
    template <typename Report> void Feed(std::string_view block, Report&& report) {
        if (block.empty())
            return;
        if (expected_ < 0)
            expected_ = static_cast<std::uint8_t>(block.front());
        for (const char byte : block) {
            const auto received = static_cast<std::uint8_t>(byte);
            const auto expected = static_cast<std::uint8_t>(expected_);
            if (received != expected) {
                if constexpr (std::is_invocable_v<Report&, std::uint8_t, std::uint8_t>)
                    report(received, expected);
                else
                    report(MismatchLine(received, expected));
                ++mismatches_;
            }
            expected_ = (received + 1) % 256;
        }
    }

    // 64 bits: a line that breaks every byte passes 2^31 mismatches in some 20 minutes.
    std::int64_t Mismatches() const { return mismatches_; }

private:
    std::int32_t expected_ = -1;
    std::int64_t mismatches_ = 0;
};
