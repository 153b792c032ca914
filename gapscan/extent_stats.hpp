// SPDX-License-Identifier: GPL-2.0-or-later
// Free-extent statistics of one run: size classes, the per-extent record,
// and the arithmetic that turns a free run into extents and whole chunks.
// Pure logic, no I/O.
#pragma once

#include <array>
#include <cstdint>

namespace gapscan {

/// Number of power-of-two size classes of the histogram.
constexpr int kSizeClasses = 32;
/// Chunk size used for the walk when no -c was given (1 MiB).
constexpr int kDefaultChunkShift = 20;

/// The statistics of one run. Lengths and counts are in file-system blocks.
struct ExtentStats {
  uint64_t chunk_bytes = 0;          // -c value times 1024; 0 when no chunk size was given
  int32_t chunk_shift = 0;           // log2 of the chunk size in use
  uint64_t whole_free_chunks = 0;    // chunks whose every block is free
  uint64_t extent_count = 0;         // free extents recorded
  int32_t block_shift = 0;           // log2 of the block size
  uint64_t blocks_per_chunk = 0;     // blocks in one chunk (64 bits: huge chunks stay exact)
  uint64_t min_extent = UINT64_MAX;  // shortest extent recorded
  uint64_t max_extent = 0;           // longest extent recorded
  uint64_t extent_block_sum = 0;     // sum of all extent lengths
  std::array<uint64_t, kSizeClasses> bucket_extents{};  // extents per size class
  std::array<uint64_t, kSizeClasses> bucket_blocks{};   // blocks per size class
};

/// Floor of log2(value): how often it can be halved before reaching 1 (0 for 0 and 1).
int log2_floor(uint64_t value);

/// Size class of an extent of `length` blocks: the bits needed to write it,
/// 1 for a length of 0, everything above 31 folded into 31.
int size_class(uint64_t length);

/// Prepares `stats` for a scan of a file system with `blocksize`-byte blocks:
/// sets the shifts and the chunk geometry from `chunk_bytes` and clears every
/// counter, the whole-free-chunk count included. `chunk_bytes` is kept.
void reset_stats(ExtentStats* stats, unsigned blocksize);

/// Records one free extent of `length` blocks.
void record_free_extent(ExtentStats* stats, uint64_t length);

/// Number of chunks of `blocks_per_chunk` blocks in `blocks` blocks, the last
/// one possibly shorter (rounded up). `blocks_per_chunk` must not be 0.
uint64_t chunk_count(uint64_t blocks, uint64_t blocks_per_chunk);

/// Number of aligned chunks lying wholly inside the block range [start, end).
uint64_t whole_chunks_in_run(uint64_t start, uint64_t end, uint64_t blocks_per_chunk);

/// Takes one maximal free run [start, end) (end exclusive, start < end): records
/// it as one extent and counts the aligned chunks it covers completely. The
/// caller keeps runs below the first data block and beyond the last block out,
/// so a chunk that is cut short by either can never count as wholly free.
void add_free_run(ExtentStats* stats, uint64_t start, uint64_t end);

}  // namespace gapscan
