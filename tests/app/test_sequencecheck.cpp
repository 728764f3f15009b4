// The reader's check, fed blocks as reads would return them.
#include "SequenceCheck.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Blocks fed in order, one per read, with the lines the check must log for them; the name titles
// the instantiated test.
struct CheckCase {
    const char* name;
    std::vector<std::vector<int>> reads;
    std::vector<std::string> lines;
};

// Produces `count` bytes counting up from `from` modulo 256, so a run can cross FF into 00.
std::vector<int> Run(int from, int count) {
    std::vector<int> bytes;
    for (int i = 0; i < count; ++i)
        bytes.push_back((from + i) % 256);
    return bytes;
}

class SequenceCheckTest : public testing::TestWithParam<CheckCase> {};

TEST_P(SequenceCheckTest, LogsExactlyTheBytesThatBreakTheSequence) {
    TSequenceCheck check;
    std::vector<std::string> logged;
    // The same check sees every read, so a read that ends mid-sequence, or an empty one, leaves
    // the expected byte in place for the next.
    for (const std::vector<int>& read : GetParam().reads) {
        const std::string block(read.begin(), read.end());
        check.Feed(block, [&](const std::string& line) { logged.push_back(line); });
    }
    EXPECT_EQ(logged, GetParam().lines);
    // Each mismatch logs one line, so the count equals the number of expected lines.
    EXPECT_EQ(check.Mismatches(), static_cast<std::int32_t>(GetParam().lines.size()));
}

// In DoubledByte, the second 11 comes where 12 is due, and the check then expects 12 after it, so
// 12 and 13 pass.
INSTANTIATE_TEST_SUITE_P(
    Reads, SequenceCheckTest,
    testing::Values(
        CheckCase{"WrapsFromFFTo00", {Run(0x05, 253)}, {}},
        CheckCase{"LostByte", {{0x10, 0x11, 0x13, 0x14}}, {"Mismatch, 13 <> 12"}},
        CheckCase{"CorruptedByte",
                  {{0x10, 0x11, 0x99, 0x13, 0x14}},
                  {"Mismatch, 99 <> 12", "Mismatch, 13 <> 9A"}},
        CheckCase{"DoubledByte", {{0x10, 0x11, 0x11, 0x12, 0x13}}, {"Mismatch, 11 <> 12"}},
        CheckCase{"FirstByteOfAnyValueStarts", {{0xC7, 0xC8}}, {}},
        CheckCase{"FirstByteFFStarts", {{0xFF, 0x00, 0x01}}, {}},
        CheckCase{"FirstBlockOfFullPattern", {Run(0, 256), Run(0, 256)}, {}},
        CheckCase{"SequenceCarriesAcrossReads",
                  {{0x10, 0x11}, {}, {0x12}, {0x14}},
                  {"Mismatch, 14 <> 13"}},
        CheckCase{"HexInUpperCase", {{0xAA, 0xAC}}, {"Mismatch, AC <> AB"}},
        CheckCase{"ResynchronisesOnTheByteReceived", {{0x01, 0x00, 0x01}}, {"Mismatch, 00 <> 02"}}),
    [](const testing::TestParamInfo<CheckCase>& info) { return std::string(info.param.name); });

} // namespace
