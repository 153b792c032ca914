// SPDX-License-Identifier: GPL-2.0-or-later
// The held log: block storage, order of the text, and the length limit.
#include "held_log.hpp"

#include <gtest/gtest.h>

#include <string>

namespace jotrun {
namespace {

std::string contents(const HeldLog& log) {
  std::string all;
  log.for_each_block([&](std::string_view block) {
    all.append(block);
    return true;
  });
  return all;
}

TEST(JotrunHeldLog, PiecesSpanningManyBlocksComeBackInOrder) {
  HeldLog log(HeldLog::kMaxLength, 7);
  std::string expected;
  for (int i = 0; i < 50; ++i) {
    std::string piece(static_cast<size_t>(i % 13), static_cast<char>('a' + i % 26));
    piece += std::to_string(i);
    expected += piece;
    EXPECT_EQ(log.append(piece), HeldLog::Append::kHeld);
  }
  EXPECT_EQ(log.length(), static_cast<int64_t>(expected.size()));
  EXPECT_EQ(contents(log), expected);
  EXPECT_FALSE(log.stopped());
}

TEST(JotrunHeldLog, StopsAtTheLimitKeepingEverythingHeldBefore) {
  HeldLog log(10, 4);
  EXPECT_EQ(log.append("abcdef"), HeldLog::Append::kHeld);
  // Only what fits is held; the length lands exactly on the limit.
  EXPECT_EQ(log.append("ghijkl"), HeldLog::Append::kLimitReached);
  EXPECT_EQ(log.length(), 10);
  EXPECT_TRUE(log.stopped());
  // Later pieces, even small ones, are refused and change nothing.
  EXPECT_EQ(log.append("m"), HeldLog::Append::kStopped);
  EXPECT_EQ(contents(log), "abcdefghij");
}

TEST(JotrunHeldLog, PieceEndingExactlyAtTheLimitIsHeldWhole) {
  HeldLog log(6, 4);
  EXPECT_EQ(log.append("abcdef"), HeldLog::Append::kHeld);
  EXPECT_EQ(log.append("g"), HeldLog::Append::kLimitReached);
  EXPECT_EQ(contents(log), "abcdef");
}

TEST(JotrunHeldLog, DefaultLimitIsTheLargestSigned32BitCount) {
  HeldLog log;
  EXPECT_EQ(log.limit(), 2147483647);
  // A limit beyond the 32-bit count is clamped to it.
  EXPECT_EQ(HeldLog(int64_t{1} << 40).limit(), 2147483647);
}

TEST(JotrunHeldLog, ForEachBlockStopsWhenAsked) {
  HeldLog log(HeldLog::kMaxLength, 3);
  log.append("abcdefgh");
  std::string seen;
  EXPECT_FALSE(log.for_each_block([&](std::string_view block) {
    seen.append(block);
    return false;
  }));
  EXPECT_EQ(seen, "abc");
  log.clear();
  EXPECT_EQ(log.length(), 0);
  EXPECT_EQ(contents(log), "");
}

}  // namespace
}  // namespace jotrun
