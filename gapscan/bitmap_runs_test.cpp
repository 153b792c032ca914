// SPDX-License-Identifier: GPL-2.0-or-later
// Unit tests of the run scan over bitmap windows.
#include "bitmap_runs.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace gapscan {
namespace {

// Window bytes from a picture of bits: '1' in use, '0' free, bit 0 first.
std::vector<unsigned char> bits(const std::string& picture) {
  std::vector<unsigned char> out((picture.size() + 7) / 8 + 8, 0xA5);  // junk past the end
  for (size_t i = 0; i < (picture.size() + 7) / 8; ++i) out[i] = 0;
  for (size_t i = 0; i < picture.size(); ++i) {
    if (picture[i] == '1') out[i / 8] |= 1u << (i % 8);
  }
  return out;
}

// The summary of what was recorded.
struct Seen {
  uint64_t count, sum, min, max, chunks;
};
Seen seen(const ExtentStats& s) {
  return {s.extent_count, s.extent_block_sum, s.min_extent, s.max_extent, s.whole_free_chunks};
}
bool operator==(const Seen& a, const Seen& b) {
  return a.count == b.count && a.sum == b.sum && a.min == b.min && a.max == b.max &&
         a.chunks == b.chunks;
}
void PrintTo(const Seen& s, std::ostream* os) {
  *os << "{count " << s.count << ", sum " << s.sum << ", min " << s.min << ", max " << s.max
      << ", chunks " << s.chunks << "}";
}

ExtentStats fresh(uint64_t chunk_bytes, unsigned blocksize) {
  ExtentStats s;
  s.chunk_bytes = chunk_bytes;
  reset_stats(&s, blocksize);
  return s;
}

TEST(GapscanScanWindow, RunsAcrossWordsAndTheWindowEnd) {
  // 70 free bits crossing the first word boundary, single free bits, and a
  // run reaching the last of 150 bits; the junk past bit 150 is not read.
  std::string picture = "1" + std::string(70, '0') + "1101" + std::string(20, '1') + "0" +
                        std::string(40, '1') + std::string(14, '0');
  ASSERT_EQ(picture.size(), 150u);
  ExtentStats s = fresh(16 * 4096, 4096);
  FreeRunCollector runs(&s, 0, 0, 1000);
  std::vector<unsigned char> b = bits(picture);
  scan_window(b.data(), 0, picture.size(), &runs);
  runs.finish();
  EXPECT_EQ(seen(s), (Seen{4, 86, 1, 70, 3}));  // chunks 16..63; 136..149 holds none
}

TEST(GapscanScanWindow, WindowsJoinAndBoundsCut) {
  // Two windows whose free runs touch: one extent. The collector cuts the run
  // to the first data block (1) and to the block count (100).
  ExtentStats s = fresh(0, 1024);
  FreeRunCollector runs(&s, 0, 1, 100);
  std::vector<unsigned char> a = bits(
      "0000"
      "1111"
      "0000");
  std::vector<unsigned char> c = bits(
      "0000"
      "0000");
  scan_window(a.data(), 0, 12, &runs);
  scan_window(c.data(), 12, 8, &runs);
  runs.add(20, 130);
  runs.finish();
  EXPECT_EQ(seen(s), (Seen{2, 3 + 92, 3, 92, 0}));

  ExtentStats all_used = fresh(0, 4096);
  FreeRunCollector none(&all_used, 0, 0, 100);
  std::vector<unsigned char> u = bits(std::string(100, '1'));
  scan_window(u.data(), 0, 100, &none);
  none.finish();
  EXPECT_EQ(all_used.extent_count, 0u);
}

TEST(GapscanScanWindow, ClustersBecomeBlocks) {
  // Clusters of 16 blocks: free clusters 2..4 are blocks 32..79; a free last
  // cluster stops at the block count.
  ExtentStats s = fresh(16 * 4096, 4096);
  FreeRunCollector runs(&s, 4, 0, 150);
  std::vector<unsigned char> b = bits(
      "11000111"
      "10");
  scan_window(b.data(), 0, 10, &runs);
  runs.finish();
  // Clusters 2..4 (blocks 32..79) and 9 (blocks 144..159, cut at 150).
  EXPECT_EQ(seen(s), (Seen{2, 48 + 6, 6, 48, 3}));
}

}  // namespace
}  // namespace gapscan
