// The echo's faults where they meet: blocks at their edges, and blocks with single faults.
#include "EchoFaults.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

struct EchoCase {
    const char* name;
    EchoFaults faults;
    std::string received;
    std::string echo;
};

void PrintTo(const EchoCase& c, std::ostream* os) {
    *os << c.name;
}

class EchoFaultsTest : public ::testing::TestWithParam<EchoCase> {
protected:
    // The echo of the received bytes, given to the echo `piece` bytes at a time.
    static std::string EchoOf(std::size_t piece) {
        const EchoCase& c = GetParam();
        Echo echo(c.faults);
        std::vector<char> out;
        for (std::size_t at = 0; at < c.received.size(); at += piece)
            echo.Append(c.received.data() + at, std::min(piece, c.received.size() - at), out);
        return {out.begin(), out.end()};
    }
};

TEST_P(EchoFaultsTest, AllAtOnce) {
    EXPECT_EQ(EchoOf(GetParam().received.size()), GetParam().echo);
}

// The count runs on from one piece to the next.
TEST_P(EchoFaultsTest, ByteByByte) {
    EXPECT_EQ(EchoOf(1), GetParam().echo);
}

INSTANTIATE_TEST_SUITE_P(
    Plug, EchoFaultsTest,
    ::testing::Values(
        EchoCase{"None", {}, "abcdef", "abcdef"},
        EchoCase{"Silent", {.drop = 2, .silent = true}, "abcdef", ""},
        // Byte 2 inverted, 3 doubled, 4 inverted, 5 dropped, 6 inverted and doubled.
        EchoCase{"SingleFaultsOfEachKind",
                 {.drop = 5, .corrupt = 2, .duplicate = 3},
                 "abcdefg",
                 "a\x9D"
                 "cc\x9B\x99\x99g"},
        // A block as long as its period: every byte from the first block on.
        EchoCase{"DropBlockAsLongAsItsPeriod", {.dropBlock = {4, 4}}, "abcdefgh", "abc"},
        EchoCase{"DropBlockOfOneByte", {.dropBlock = {1, 3}}, "abcdefg", "abdeg"},
        EchoCase{"DuplicateBlockOfEveryByte", {.duplicateBlock = {1, 1}}, "abc", "aabbcc"},
        // The block's last byte is dropped: what went of it still goes again, after it.
        EchoCase{"DuplicateBlockEndingInADrop",
                 {.drop = 6, .duplicateBlock = {3, 4}},
                 "abcdefgh",
                 "abcdedegh"},
        EchoCase{"DuplicateBlockAllDropped",
                 {.dropBlock = {2, 4}, .duplicateBlock = {2, 4}},
                 "abcdefghij",
                 "abcfgj"},
        // Sent again as it went: doubled and inverted.
        EchoCase{"DuplicateBlockWithSingleFaults",
                 {.corrupt = 5, .duplicate = 4, .duplicateBlock = {2, 4}},
                 "abcdefg",
                 "abcdd\x9A"
                 "dd\x9A"
                 "fg"},
        // A block not yet complete is not yet sent again.
        EchoCase{"DuplicateBlockNotYetEnded", {.duplicateBlock = {3, 4}}, "abcde", "abcde"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
