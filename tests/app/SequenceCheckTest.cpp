// The reader's check, fed blocks as reads would return them.
#include "SequenceCheck.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// One scenario: the blocks fed to Feed in order, one per read, and every line the check must log,
// in order; its name becomes the test's name.
struct CheckCase {
    const char* name;
    std::vector<std::vector<int>> reads;
    std::vector<std::string> lines;
};

// Bytes counting up from `from` modulo 256: Run(0x05, 253) goes 05 to FF, then 00 and 01.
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
    for (const std::vector<int>& read : GetParam().reads) {
        const std::string block(read.begin(), read.end());
        // One check sees every read, so the expected byte carries from one block into the next,
        // even past an empty block.
        check.Feed(block, [&](const std::string& line) { logged.push_back(line); });
    }
    EXPECT_EQ(logged, GetParam().lines);
    EXPECT_EQ(check.Mismatches(), static_cast<std::int64_t>(GetParam().lines.size()));
}

// The check resynchronises on the byte received. In CorruptedByte, 99 arrives where 12 is due,
// which makes 9A due; 13 then breaks the run again and makes 14 due, which passes.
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

// A line that breaks every byte passes 2^31 mismatches in well under an hour; the count, and
// the lines after it, stay exact.
TEST(SequenceCheck, CountsPastTwoToTheThirtyFirst) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "2^31 bytes take minutes in the unoptimised sanitizer builds, and the count "
                    "is as wide in every build";
#endif
    // 2049 blocks of 2^20 zero bytes make 2,148,532,224 bytes. The first byte starts the sequence
    // and each later one is a mismatch, 2,148,532,223 in all, which is past INT32_MAX.
    constexpr std::int64_t BlockSize = std::int64_t{1} << 20;
    constexpr std::int64_t Blocks = 2049;
    // Each 00 after the first comes where 01 is expected.
    const std::string block(BlockSize, '\0');
    TSequenceCheck check;
    std::int64_t reported = 0;
    for (std::int64_t i = 0; i < Blocks; ++i)
        check.Feed(block, [&reported](std::uint8_t received, std::uint8_t expected) {
            // This callback gets each mismatch as the received and the expected byte; counting
            // only 00 where 01 is due leaves reported short if any other pair comes.
            reported += received == 0x00 && expected == 0x01;
        });
    const std::int64_t flood = Blocks * BlockSize - 1;
    ASSERT_GT(flood, std::int64_t{INT32_MAX});
    EXPECT_EQ(check.Mismatches(), flood);
    EXPECT_EQ(reported, flood);

    std::vector<std::string> lines;
    // After the zeros 01 is due, so 05 is a mismatch and makes 06 due, and 07 is a mismatch again.
    check.Feed("\x05\x07", [&lines](const std::string& line) { lines.push_back(line); });
    EXPECT_EQ(lines, (std::vector<std::string>{"Mismatch, 05 <> 01", "Mismatch, 07 <> 06"}));
    EXPECT_EQ(check.Mismatches(), flood + 2);
}

} // namespace
