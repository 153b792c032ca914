// SPDX-License-Identifier: GPL-2.0-or-later
// Free runs out of block-bitmap words: the scan of one extracted window of
// bits and the joining of free cluster runs into block extents. Pure logic;
// the bitmap itself is read in scan.cpp.
#pragma once

#include <cstdint>

#include "extent_stats.hpp"

namespace gapscan {

/// Collects runs of free bitmap bits (clusters; blocks when a cluster is one
/// block), joins adjacent ones and hands each maximal run to add_free_run in
/// blocks, cut to the blocks [first_block, blocks_count).
class FreeRunCollector {
 public:
  FreeRunCollector(ExtentStats* stats, int cluster_bits, uint64_t first_block,
                   uint64_t blocks_count)
      : stats_(stats),
        cluster_bits_(cluster_bits),
        first_block_(first_block),
        blocks_count_(blocks_count) {}

  /// Takes the free clusters [first, end), first < end, in ascending order.
  void add(uint64_t first, uint64_t end);
  /// Records the run still open. Call once at the end.
  void finish();

 private:
  ExtentStats* stats_;
  int cluster_bits_;
  uint64_t first_block_;
  uint64_t blocks_count_;
  bool open_ = false;
  uint64_t start_ = 0;
  uint64_t end_ = 0;
};

/// Reports every run of clear bits among the `count` bits of `bytes` (bit i
/// in byte i / 8 at position i % 8, the on-disk order) to `collector`, bit i
/// standing for cluster base + i.
void scan_window(const unsigned char* bytes, uint64_t base, uint64_t count,
                 FreeRunCollector* collector);

}  // namespace gapscan
