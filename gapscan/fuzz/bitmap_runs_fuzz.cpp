// Fuzz target: free runs found word by word in bitmap windows must be the
// runs that a bit-by-bit look at the same bitmap finds, for any bits, any
// window split, cluster size, first data block and block count.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "bitmap_runs.hpp"
#include "extent_stats.hpp"

namespace {

bool same(const gapscan::ExtentStats& a, const gapscan::ExtentStats& b) {
  return a.extent_count == b.extent_count && a.extent_block_sum == b.extent_block_sum &&
         a.min_extent == b.min_extent && a.max_extent == b.max_extent &&
         a.whole_free_chunks == b.whole_free_chunks && a.bucket_extents == b.bucket_extents &&
         a.bucket_blocks == b.bucket_blocks;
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

  uint64_t run_start = 0;
  bool in_run = false;
  for (uint64_t b = first_block; b <= blocks; ++b) {
    bool is_free =
        b < blocks && !(bytes[(b >> cluster_bits) / 8] & (1u << ((b >> cluster_bits) % 8)));
    if (is_free && !in_run) {
      run_start = b;
      in_run = true;
    } else if (!is_free && in_run) {
      gapscan::add_free_run(&slow, run_start, b);
      in_run = false;
    }
  }
  if (!same(fast, slow)) std::abort();
  return 0;
}
