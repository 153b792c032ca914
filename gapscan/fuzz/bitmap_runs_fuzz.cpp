// SPDX-License-Identifier: GPL-2.0-or-later
// Fuzz target: free runs found word by word in bitmap windows must be the
// runs that a bit-by-bit look at the same bitmap finds, for any bits, any
// window split, cluster size, first data block and block count; and so must
// the runs that the program finds in the same bits held as the library's
// tree bitmap, empty and full trees included.
#include <ext2fs/ext2fs.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bitmap_runs.hpp"
#include "extent_stats.hpp"
#include "scan.hpp"

namespace {

bool same(const gapscan::ExtentStats& a, const gapscan::ExtentStats& b) {
  return a.extent_count == b.extent_count && a.extent_block_sum == b.extent_block_sum &&
         a.min_extent == b.min_extent && a.max_extent == b.max_extent &&
         a.whole_free_chunks == b.whole_free_chunks && a.bucket_extents == b.bucket_extents &&
         a.bucket_blocks == b.bucket_blocks;
}

// Free runs of `bits` (set: in use) from block first_block to `blocks`,
// each bit standing for `stretch` blocks, found one block at a time.
void slow_runs(gapscan::ExtentStats* stats, const unsigned char* bits, uint64_t stretch,
               uint64_t first_block, uint64_t blocks) {
  uint64_t run_start = 0;
  bool in_run = false;
  for (uint64_t b = first_block; b <= blocks; ++b) {
    uint64_t i = b / stretch;
    bool is_free = b < blocks && !(bits[i / 8] & (1u << (i % 8)));
    if (is_free && !in_run) {
      run_start = b;
      in_run = true;
    } else if (!is_free && in_run) {
      gapscan::add_free_run(stats, run_start, b);
      in_run = false;
    }
  }
}

// The same bits, stretched so that a short input spans many windows, in a
// tree block bitmap of an in-memory file system; the program's run search
// must find what the block-by-block look finds.
void check_tree_bitmap(const unsigned char* bits, uint64_t nbits, uint8_t shape) {
  constexpr uint64_t kMaxBlocks = uint64_t{1} << 20;  // keeps one input fast
  uint64_t stretch = uint64_t{1} << (shape % 8);
  while (stretch > 1 && nbits * stretch > kMaxBlocks) stretch >>= 1;
  const bool big_blocks = shape & 0x80;  // 4 KiB blocks start at block 0
  ext2_super_block param;
  std::memset(&param, 0, sizeof param);
  ext2fs_blocks_count_set(&param, nbits * stretch);
  param.s_log_block_size = big_blocks ? 2 : 0;
  ext2_filsys fs = nullptr;
  // Nothing is ever written: the file system lives in memory only.
  if (ext2fs_initialize("/dev/null", EXT2_FLAG_64BITS, &param, unix_io_manager, &fs) != 0) return;
  ext2fs_free_block_bitmap(fs->block_map);
  fs->block_map = nullptr;
  fs->default_bitmap_type = EXT2FS_BMAP64_RBTREE;
  if (ext2fs_allocate_block_bitmap(fs, "fuzz", &fs->block_map) != 0) std::abort();
  const uint64_t first_block = fs->super->s_first_data_block;
  const uint64_t blocks = ext2fs_blocks_count(fs->super);
  for (uint64_t i = 0; i < nbits; ++i) {
    if (!(bits[i / 8] & (1u << (i % 8)))) continue;
    uint64_t from = i * stretch < first_block ? first_block : i * stretch;
    uint64_t to = (i + 1) * stretch > blocks ? blocks : (i + 1) * stretch;
    if (from < to) ext2fs_mark_block_bitmap_range2(fs->block_map, from, to - from);
  }
  gapscan::ExtentStats fast;
  fast.chunk_bytes = 65536;
  gapscan::reset_stats(&fast, fs->blocksize);
  gapscan::ExtentStats slow = fast;
  if (gapscan::find_free_runs(fs, &fast) != 0) std::abort();
  slow_runs(&slow, bits, stretch, first_block, blocks);
  ext2fs_free(fs);
  if (!same(fast, slow)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const int cluster_bits = data[0] % 5;
  const uint64_t first_block = data[1] % 2;
  const unsigned char* bytes = data + 4;
  const uint64_t nbits = (size - 4) * 8;
  if (nbits == 0) return 0;
  const uint64_t split = data[2] % (nbits + 1);  // where the first window ends
  // The last cluster may be cut short by the block count.
  const uint64_t blocks = (nbits << cluster_bits) - (data[3] % (uint64_t{1} << cluster_bits));
  const uint64_t chunk_bytes = uint64_t{4096} << (data[3] % 7);

  gapscan::ExtentStats fast;
  fast.chunk_bytes = chunk_bytes;
  gapscan::reset_stats(&fast, 4096);
  gapscan::ExtentStats slow = fast;

  gapscan::FreeRunCollector runs(&fast, cluster_bits, first_block, blocks);
  // The second window is copied so that it starts on a byte of its own.
  std::vector<unsigned char> second((nbits - split + 7) / 8, 0);
  for (uint64_t i = split; i < nbits; ++i) {
    if (bytes[i / 8] & (1u << (i % 8))) second[(i - split) / 8] |= 1u << ((i - split) % 8);
  }
  gapscan::scan_window(bytes, 0, split, &runs);
  gapscan::scan_window(second.data(), split, nbits - split, &runs);
  runs.finish();

  slow_runs(&slow, bytes, uint64_t{1} << cluster_bits, first_block, blocks);
  if (!same(fast, slow)) std::abort();
  check_tree_bitmap(bytes, nbits, data[2]);
  return 0;
}
