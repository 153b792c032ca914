// SPDX-License-Identifier: GPL-2.0-or-later
// Block-by-block oracle walk for tests and benchmarks.
#include "block_oracle.hpp"

namespace gapscan {

// A free run may span chunk boundaries, since run is only cut by a used block, so it stays one
// extent; chunks only decide the whole-free count.
void oracle_walk(ext2_filsys fs, ExtentStats* stats, bool shift_by_cluster_ratio) {
  const uint64_t blocks = ext2fs_blocks_count(fs->super);
  const uint64_t per_chunk = stats->blocks_per_chunk;
  const uint64_t chunks = chunk_count(blocks, per_chunk);
  const int shift = shift_by_cluster_ratio ? fs->cluster_ratio_bits : 0;
  uint64_t b = 0;
  uint64_t run = 0;
  for (uint64_t c = 0; c < chunks; ++c) {
    uint64_t n = b + per_chunk > blocks ? blocks - b : per_chunk;
    uint64_t free_in_chunk = 0;
    for (uint64_t j = 0; j < n; ++j, ++b) {
      // Both counters jump to the first data block, so lower blocks are never tested: with first
      // data block 1 and 16 blocks a chunk, chunk 0 tests blocks 1 to 15 and can never be counted
      // wholly free.
      if (c == 0 && j == 0) j = b = fs->super->s_first_data_block;
      if (!ext2fs_test_generic_bmap(fs->block_map, b >> shift)) {
        ++free_in_chunk;
        ++run;
      } else if (run != 0) {
        record_free_extent(stats, run);
        run = 0;
      }
    }
    // A last chunk cut short by the block count has n below per_chunk, so it is never counted
    // whole.
    if (free_in_chunk == per_chunk) ++stats->whole_free_chunks;
  }
  if (run != 0) record_free_extent(stats, run);
}

}  // namespace gapscan
