// SPDX-License-Identifier: GPL-2.0-or-later
// Free-extent statistics: size classes, per-extent record and whole chunks.
#include "extent_stats.hpp"

namespace gapscan {

int log2_floor(uint64_t value) {
  // The highest set bit: the number of halvings that bring value down to 1.
  return value <= 1 ? 0 : 63 - __builtin_clzll(value);
}

int size_class(uint64_t length) {
  if (length == 0) return 1;
  int bits = log2_floor(length) + 1;
  return bits < kSizeClasses ? bits : kSizeClasses - 1;
}

void reset_stats(ExtentStats* stats, unsigned blocksize) {
  ExtentStats fresh;
  fresh.chunk_bytes = stats->chunk_bytes;
  fresh.block_shift = log2_floor(blocksize);
  if (fresh.chunk_bytes != 0) {
    fresh.chunk_shift = log2_floor(fresh.chunk_bytes);
    fresh.blocks_per_chunk = fresh.chunk_bytes >> fresh.block_shift;
  } else {
    fresh.chunk_shift = kDefaultChunkShift;
    fresh.blocks_per_chunk = (uint64_t{1} << kDefaultChunkShift) >> fresh.block_shift;
  }
  *stats = fresh;
}

void record_free_extent(ExtentStats* stats, uint64_t length) {
  int k = size_class(length);
  stats->bucket_extents[k] += 1;
  stats->bucket_blocks[k] += length;
  if (length > stats->max_extent) stats->max_extent = length;
  if (length < stats->min_extent) stats->min_extent = length;
  stats->extent_block_sum += length;
  stats->extent_count += 1;
}

uint64_t chunk_count(uint64_t blocks, uint64_t blocks_per_chunk) {
  return blocks / blocks_per_chunk + (blocks % blocks_per_chunk != 0 ? 1 : 0);
}

uint64_t whole_chunks_in_run(uint64_t start, uint64_t end, uint64_t blocks_per_chunk) {
  // First chunk boundary at or after start, last one at or before end;
  // written without start + blocks_per_chunk - 1 so huge chunks cannot overflow.
  // Chunks are powers of two in practice: shifts keep the per-run cost low.
  uint64_t first, last;
  if ((blocks_per_chunk & (blocks_per_chunk - 1)) == 0) {
    int shift = __builtin_ctzll(blocks_per_chunk);
    first = (start >> shift) + ((start & (blocks_per_chunk - 1)) != 0 ? 1 : 0);
    last = end >> shift;
  } else {
    first = start / blocks_per_chunk + (start % blocks_per_chunk != 0 ? 1 : 0);
    last = end / blocks_per_chunk;
  }
  return last > first ? last - first : 0;
}

void add_free_run(ExtentStats* stats, uint64_t start, uint64_t end) {
  record_free_extent(stats, end - start);
  stats->whole_free_chunks += whole_chunks_in_run(start, end, stats->blocks_per_chunk);
}

}  // namespace gapscan
