// The faults the plug puts into its echo: which received bytes it drops, inverts or doubles.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// K bytes at a time, from every N-th byte on; none while `size` is 0.
struct Block {
    std::uint64_t size = 0;
    std::uint64_t every = 0;

    // Whether byte `count` (the first being 1) is one of the block's.
    bool Holds(std::uint64_t count) const {
        return size != 0 && count >= every && count % every < size;
    }
    // Whether byte `count` is the last of one of the blocks.
    bool Ends(std::uint64_t count) const { return Holds(count) && count % every == size - 1; }
};

// Every N-th received byte dropped, inverted or doubled (none while N is 0), blocks of K bytes
// dropped or doubled, or nothing sent back at all.
struct EchoFaults {
    std::uint64_t drop = 0;
    std::uint64_t corrupt = 0;
    std::uint64_t duplicate = 0;
    Block dropBlock{};
    Block duplicateBlock{};
    bool silent = false;
};

// The bytes to send back for the bytes received, with the faults counted over all bytes
// received so far, the first being byte 1. A dropped byte is neither inverted nor doubled; a
// doubled block is sent again as it went, with its single faults, once its last byte is in.
class Echo {
public:
    explicit Echo(const EchoFaults& faults) : faults_(faults) {}

    // Appends to `out` what goes back for the `size` bytes at `data`, received next.
    void Append(const char* data, std::size_t size, std::vector<char>& out);

private:
    bool Hit(std::uint64_t every) const { return every != 0 && count_ % every == 0; }

    void RepeatBlock(std::vector<char>& out);

    EchoFaults faults_;
    std::uint64_t count_ = 0;
    // What went of the block being doubled so far.
    std::vector<char> block_;
};
