// SPDX-License-Identifier: GPL-2.0-or-later
// Unit tests of the chunk-size argument.
#include "options.hpp"

#include <gtest/gtest.h>

namespace gapscan {
namespace {

uint64_t parsed(const char* text) {
  uint64_t bytes = 12345;
  EXPECT_EQ(parse_chunk_size(text, &bytes), ChunkParse::kOk) << text;
  return bytes;
}

TEST(GapscanChunkSize, NumberNotationsOfStrtoull) {
  EXPECT_EQ(parsed("64"), 65536u);
  EXPECT_EQ(parsed("0x40"), 65536u);
  EXPECT_EQ(parsed("0100"), 65536u);
  EXPECT_EQ(parsed("0"), 0u);
  EXPECT_EQ(parsed(""), 0u);
  EXPECT_EQ(parsed("1"), 1024u);
  EXPECT_EQ(parsed("9007199254740992"), uint64_t{1} << 63);  // 2^53 KB
}

TEST(GapscanChunkSize, RejectedArguments) {
  uint64_t bytes = 7;
  EXPECT_EQ(parse_chunk_size("64k", &bytes), ChunkParse::kBadNumber);
  EXPECT_EQ(parse_chunk_size("1.5", &bytes), ChunkParse::kBadNumber);
  EXPECT_EQ(parse_chunk_size("64 ", &bytes), ChunkParse::kBadNumber);
  EXPECT_EQ(parse_chunk_size("3", &bytes), ChunkParse::kNotPowerOfTwo);
  EXPECT_EQ(parse_chunk_size("96", &bytes), ChunkParse::kNotPowerOfTwo);
  // Out of range: strtoull answers with all bits set.
  EXPECT_EQ(parse_chunk_size("99999999999999999999999", &bytes), ChunkParse::kNotPowerOfTwo);
  // 2^54 KB is 2^64 bytes: it would wrap to 0.
  EXPECT_EQ(parse_chunk_size("18014398509481984", &bytes), ChunkParse::kTooLarge);
  EXPECT_EQ(parse_chunk_size("0x8000000000000000", &bytes), ChunkParse::kTooLarge);
  EXPECT_EQ(bytes, 7u);
}

}  // namespace
}  // namespace gapscan
