// SPDX-License-Identifier: GPL-2.0-or-later
// Unit tests of the free-extent statistics.
#include "extent_stats.hpp"

#include <gtest/gtest.h>

namespace gapscan {
namespace {

// The class is the number of bits in the length: 48 is 110000 in binary, six bits, so class 6.
// From 2^30 upward the count would exceed 31 and is folded into 31.
TEST(GapscanSizeClass, BitsNeededFoldedAt31) {
  EXPECT_EQ(size_class(0), 1);
  EXPECT_EQ(size_class(1), 1);
  EXPECT_EQ(size_class(2), 2);
  EXPECT_EQ(size_class(3), 2);
  EXPECT_EQ(size_class(4), 3);
  EXPECT_EQ(size_class(7), 3);
  EXPECT_EQ(size_class(48), 6);
  EXPECT_EQ(size_class(200), 8);
  EXPECT_EQ(size_class((uint64_t{1} << 30) - 1), 30);
  EXPECT_EQ(size_class(uint64_t{1} << 30), 31);
  EXPECT_EQ(size_class(uint64_t{1} << 40), 31);
  EXPECT_EQ(size_class(UINT64_MAX), 31);
}

// 65537 lies just above 2^16, so its floor stays 16.
TEST(GapscanLog2Floor, HalvingsToOne) {
  EXPECT_EQ(log2_floor(0), 0);
  EXPECT_EQ(log2_floor(1), 0);
  EXPECT_EQ(log2_floor(4096), 12);
  EXPECT_EQ(log2_floor(65536), 16);
  EXPECT_EQ(log2_floor(65537), 16);
  EXPECT_EQ(log2_floor(UINT64_MAX), 63);
}

TEST(GapscanResetStats, ChunkGeometryAndClearedCounters) {
  ExtentStats s;
  reset_stats(&s, 4096);
  EXPECT_EQ(s.block_shift, 12);
  EXPECT_EQ(s.chunk_shift, 20);
  EXPECT_EQ(s.blocks_per_chunk, 256u);

  // The stats are dirtied before the second reset to show that it clears every counter but keeps
  // chunk_bytes. With 1024-byte blocks, 65536 bytes gives shift 16 and 64 blocks.
  s.chunk_bytes = 65536;
  record_free_extent(&s, 5);
  s.whole_free_chunks = 9;
  reset_stats(&s, 1024);
  EXPECT_EQ(s.chunk_bytes, 65536u);
  EXPECT_EQ(s.chunk_shift, 16);
  EXPECT_EQ(s.blocks_per_chunk, 64u);
  EXPECT_EQ(s.extent_count, 0u);
  EXPECT_EQ(s.whole_free_chunks, 0u);
  EXPECT_EQ(s.min_extent, UINT64_MAX);
  EXPECT_EQ(s.bucket_extents[3], 0u);

  // A chunk of 2^40 KB holds 2^38 blocks of 4 KiB: beyond 32 bits, kept exact.
  s.chunk_bytes = uint64_t{1} << 50;
  // 2^50 bytes shifted right by 12 gives 2^38 blocks.
  reset_stats(&s, 4096);
  EXPECT_EQ(s.blocks_per_chunk, uint64_t{1} << 38);
}

TEST(GapscanRecordFreeExtent, MinMaxSumAndBuckets) {
  ExtentStats s;
  reset_stats(&s, 4096);
  // The lengths sum to 251. They fall into classes 1, 6 and 8.
  for (uint64_t len : {1u, 1u, 1u, 48u, 200u}) record_free_extent(&s, len);
  EXPECT_EQ(s.extent_count, 5u);
  EXPECT_EQ(s.min_extent, 1u);
  EXPECT_EQ(s.max_extent, 200u);
  EXPECT_EQ(s.extent_block_sum, 251u);
  EXPECT_EQ(s.bucket_extents[1], 3u);
  EXPECT_EQ(s.bucket_blocks[1], 3u);
  EXPECT_EQ(s.bucket_extents[6], 1u);
  EXPECT_EQ(s.bucket_blocks[6], 48u);
  EXPECT_EQ(s.bucket_extents[8], 1u);
  EXPECT_EQ(s.bucket_blocks[8], 200u);
}

TEST(GapscanChunkArithmetic, CountsAndWholeChunksInRuns) {
  EXPECT_EQ(chunk_count(512, 16), 32u);
  EXPECT_EQ(chunk_count(513, 16), 33u);
  EXPECT_EQ(chunk_count(15, 16), 1u);
  EXPECT_EQ(chunk_count(7, uint64_t{1} << 40), 1u);

  EXPECT_EQ(whole_chunks_in_run(192, 240, 16), 3u);   // exactly three chunks
  // The first boundary at or after 300 is 304, chunk 19. The last at or before 500 is 496, chunk
  // 31. That gives 31 - 19 = 12.
  EXPECT_EQ(whole_chunks_in_run(300, 500, 16), 12u);  // 304..495
  EXPECT_EQ(whole_chunks_in_run(1, 16, 16), 0u);      // chunk 0 begins before the run
  EXPECT_EQ(whole_chunks_in_run(10, 40, 16), 1u);     // crosses two boundaries
  EXPECT_EQ(whole_chunks_in_run(17, 31, 16), 0u);
  EXPECT_EQ(whole_chunks_in_run(5, 9, 1), 4u);
  // With the chunk boundary at 2^63 the count is exact at the top of the range.
  EXPECT_EQ(whole_chunks_in_run(0, UINT64_MAX, uint64_t{1} << 63), 1u);
}

TEST(GapscanAddFreeRun, OneExtentPerRunAndItsWholeChunks) {
  ExtentStats s;
  s.chunk_bytes = 65536;
  reset_stats(&s, 4096);
  // 65536-byte chunks of 4096-byte blocks hold 16 blocks. The 30-block run holds only chunk 16..31
  // whole.
  add_free_run(&s, 10, 40);  // crosses chunk boundaries at 16 and 32
  EXPECT_EQ(s.extent_count, 1u);
  EXPECT_EQ(s.max_extent, 30u);
  EXPECT_EQ(s.whole_free_chunks, 1u);
}

}  // namespace
}  // namespace gapscan
