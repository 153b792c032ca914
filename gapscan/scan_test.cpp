// SPDX-License-Identifier: GPL-2.0-or-later
// The run search over real block bitmaps, against the block-by-block oracle
// and against the free-block lists of dumpe2fs.
#include "scan.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "block_oracle.hpp"
#include "image_helpers.hpp"
#include "run.hpp"

namespace gapscan {
namespace {

using gapscan_test::dumpe2fs_free_runs;
using gapscan_test::FreeRun;
using gapscan_test::make_image;
using gapscan_test::report_text;
using gapscan_test::stats_from_runs;

// An open file system with its block bitmap loaded, closed at the end.
class LoadedFs {
 public:
  explicit LoadedFs(const std::string& image) {
    err_ = open_filesystem(image.c_str(), &fs_);
    if (err_ == 0) err_ = ext2fs_read_block_bitmap(fs_);
  }
  ~LoadedFs() {
    if (fs_ != nullptr) ext2fs_close_free(&fs_);
  }
  errcode_t error() const { return err_; }
  ext2_filsys fs() const { return fs_; }
  ReportTotals totals() const {
    return {fs_->blocksize, ext2fs_blocks_count(fs_->super), ext2fs_free_blocks_count(fs_->super)};
  }
  ExtentStats fresh(uint64_t chunk_bytes) const {
    ExtentStats s;
    s.chunk_bytes = chunk_bytes;
    reset_stats(&s, fs_->blocksize);
    return s;
  }

 private:
  ext2_filsys fs_ = nullptr;
  errcode_t err_ = 0;
};

// For every chunk size: the run search gives exactly the oracle's report,
// and its extents are the free runs that dumpe2fs lists.
void expect_walks_agree(const std::string& image, std::vector<uint64_t> chunk_sizes) {
  LoadedFs lfs(image);
  ASSERT_EQ(lfs.error(), 0) << error_message(lfs.error());
  std::vector<FreeRun> listed =
      dumpe2fs_free_runs(image, uint64_t{1} << lfs.fs()->cluster_ratio_bits);
  chunk_sizes.push_back(0);
  chunk_sizes.push_back(lfs.fs()->blocksize);
  for (uint64_t chunk : chunk_sizes) {
    SCOPED_TRACE(image + " chunk " + std::to_string(chunk));
    ExtentStats fast = lfs.fresh(chunk);
    ASSERT_EQ(find_free_runs(lfs.fs(), &fast), 0);
    ExtentStats slow = lfs.fresh(chunk);
    oracle_walk(lfs.fs(), &slow);
    EXPECT_EQ(report_text(fast, lfs.totals()), report_text(slow, lfs.totals()));
    EXPECT_EQ(fast.whole_free_chunks, slow.whole_free_chunks);
    EXPECT_EQ(report_text(fast, lfs.totals()),
              report_text(stats_from_runs(listed, chunk, lfs.fs()->blocksize), lfs.totals()));
  }
}

class GapscanImages : public ::testing::Test {
 protected:
  tbtest::TempDir dir_;
  std::string image_ = dir_.file("fs.img");
};

TEST_F(GapscanImages, SampleLayout) {
  ASSERT_EQ(make_image(image_, "-t ext2 -b 4096", 512,
                       {"setb 1 511", "freeb 100", "freeb 102", "freeb 104", "freeb 192 48",
                        "freeb 300 200", "ssv free_blocks_count 251"}),
            "");
  std::vector<FreeRun> listed = dumpe2fs_free_runs(image_);
  EXPECT_EQ(listed,
            (std::vector<FreeRun>{{100, 101}, {102, 103}, {104, 105}, {192, 240}, {300, 500}}));
  LoadedFs lfs(image_);
  ASSERT_EQ(lfs.error(), 0);
  ExtentStats s = lfs.fresh(65536);
  ASSERT_EQ(find_free_runs(lfs.fs(), &s), 0);
  EXPECT_EQ(s.extent_count, 5u);
  EXPECT_EQ(s.whole_free_chunks, 15u);
  expect_walks_agree(image_, {65536, 8192, 1 << 20});
}

TEST_F(GapscanImages, OneKilobyteBlocksOddCountRunsAcrossChunks) {
  // 3001 blocks of 1 KiB: the first data block is 1, 3001 is no multiple of
  // any chunk, and the freed runs cross 16- and 64-block chunk boundaries.
  ASSERT_EQ(make_image(image_, "-t ext2 -b 1024", 3001,
                       {"setb 1 3000", "freeb 1 5", "freeb 60 70", "freeb 127 2", "freeb 200",
                        "freeb 256 64", "freeb 2900 101"}),
            "");
  ASSERT_EQ(gapscan_test::dumpe2fs_field(image_, "First block"), "1");
  std::vector<FreeRun> listed = dumpe2fs_free_runs(image_);
  ASSERT_EQ(listed.front(), (FreeRun{1, 6}));
  ASSERT_EQ(listed.back(), (FreeRun{2900, 3001}));
  expect_walks_agree(image_, {16384, 65536, 2048, 4 << 20});
}

TEST_F(GapscanImages, RunsEndingAroundWindowEdges) {
  // The bitmap is read in windows of 4096 bits, each starting where the
  // previous one or the search after it stopped. Free runs here end just on,
  // one, two or thousands of blocks past a window's last bit, and start on
  // or just after the first bit past a window.
  constexpr uint64_t kWindow = 4096;
  std::vector<std::string> cmds = {"setb 1 99999"};
  auto freeb = [&](uint64_t first, uint64_t count) {
    cmds.push_back("freeb " + std::to_string(first) + " " + std::to_string(count));
  };
  uint64_t pos = 1;  // the first window starts at the first data block
  for (uint64_t past : {1, 2, 0, 3000, 5, 0}) {
    uint64_t edge = pos + kWindow;
    freeb(edge - 50, 50 + past);  // free up to the edge and `past` beyond
    pos = edge + past;            // a used block starts the next window
  }
  for (uint64_t gap : {0, 1, 2, 7000}) {
    uint64_t edge = pos + kWindow;
    freeb(edge + gap, 30);  // the window ends used; a search finds this run
    pos = edge + gap;
  }
  ASSERT_LT(pos, 99000u);
  ASSERT_EQ(make_image(image_, "-t ext2 -b 1024", 100000, cmds), "");
  ASSERT_EQ(dumpe2fs_free_runs(image_).size(), 10u);
  expect_walks_agree(image_, {4096, 65536});
}

TEST_F(GapscanImages, FullFileSystem) {
  ASSERT_EQ(make_image(image_, "-t ext2 -b 4096", 1024, {"setb 1 1023", "ssv free_blocks_count 0"}),
            "");
  ASSERT_TRUE(dumpe2fs_free_runs(image_).empty());
  LoadedFs lfs(image_);
  ExtentStats s = lfs.fresh(0);
  ASSERT_EQ(find_free_runs(lfs.fs(), &s), 0);
  EXPECT_EQ(s.extent_count, 0u);
  expect_walks_agree(image_, {65536});
}

TEST_F(GapscanImages, BitmapWithNoBlockOrEveryBlockInUse) {
  // A tree bitmap without a single set bit is the case where the library's
  // range read writes nothing; every bit of a window must still be defined.
  // Such a bitmap is written with dd: the library's own bitmap writer has
  // the same blind spot and writes a wholly free group as wholly used.
  struct Case {
    const char* mke2fs;
    uint64_t blocks;
    const char* debugfs;  // "": every block bitmap zeroed, padding included
    int extents;          // expected free extents; -1: as the oracle finds
  };
  const Case cases[] = {
      {"-t ext2 -b 1024", 4096, "", 1},   // one window
      {"-t ext2 -b 1024", 20000, "", 1},  // windows, searches, short last group
      {"-t ext4 -b 4096 -O ^flex_bg", 70000, "setb 1 69999", 0},
      // Groups never initialised keep their metadata in use whatever the
      // bitmap blocks say: the library works their bits out.
      {"-t ext4 -b 1024", 70000, "freeb 1 69999", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mke2fs) + " " + c.debugfs);
    if (*c.debugfs != '\0') {
      ASSERT_EQ(make_image(image_, c.mke2fs, c.blocks, {c.debugfs}), "");
    } else {
      ASSERT_EQ(make_image(image_, c.mke2fs, c.blocks), "");
      ASSERT_EQ(gapscan_test::zero_block_bitmaps(image_), "");
    }
    LoadedFs lfs(image_);
    ASSERT_EQ(lfs.error(), 0);
    const uint64_t first = lfs.fs()->super->s_first_data_block;
    // Windows at the start, in the middle and cut short at the end, read
    // into bytes that hold garbage.
    for (uint64_t at : {first, c.blocks / 2 + 3, c.blocks - 100}) {
      unsigned char window[64];
      std::memset(window, 0xa5, sizeof window);
      const uint64_t count = std::min<uint64_t>(sizeof window * 8, c.blocks - at);
      ASSERT_EQ(read_bitmap_window(lfs.fs()->block_map, at, count, window), 0);
      for (uint64_t i = 0; i < count; ++i) {
        ASSERT_EQ((window[i / 8] >> (i % 8)) & 1,
                  ext2fs_test_generic_bmap(lfs.fs()->block_map, at + i) ? 1 : 0)
            << "bit " << at + i;
      }
    }
    if (c.extents >= 0) {
      ExtentStats s = lfs.fresh(0);
      ASSERT_EQ(find_free_runs(lfs.fs(), &s), 0);
      EXPECT_EQ(s.extent_count, uint64_t(c.extents));
      EXPECT_EQ(s.extent_block_sum, c.extents == 1 ? c.blocks - first : 0u);
    }
    // dumpe2fs lists no free block of a bitmap without a set bit.
    if (*c.debugfs != '\0') expect_walks_agree(image_, {65536});
  }
}

TEST_F(GapscanImages, ManyGroupsFragmentedExt4) {
  // Four block groups of ext4 with flex_bg: the free space runs across group
  // boundaries, and a comb of used blocks makes many short free extents.
  std::vector<std::string> cmds;
  for (int b = 40000; b < 60000; b += 37) cmds.push_back("setb " + std::to_string(b) + " 5");
  for (int b = 98000; b < 99000; b += 2) cmds.push_back("setb " + std::to_string(b));
  ASSERT_EQ(make_image(image_, "-t ext4 -b 4096", 120000, cmds), "");
  expect_walks_agree(image_, {65536, 1 << 20, 128 << 20});
}

TEST_F(GapscanImages, FilesWrittenAndDeleted) {
  ASSERT_TRUE(tbtest::write_file(dir_.file("data"), std::string(45000, 'x')));
  std::vector<std::string> cmds;
  for (int i = 0; i < 40; ++i)
    cmds.push_back("write " + dir_.file("data") + " f" + std::to_string(i));
  for (int i = 0; i < 40; i += 3) cmds.push_back("rm f" + std::to_string(i));
  ASSERT_EQ(make_image(image_, "-t ext4 -b 1024", 8192, cmds), "");
  ASSERT_GT(dumpe2fs_free_runs(image_).size(), 10u);
  expect_walks_agree(image_, {16384, 65536});
}

TEST_F(GapscanImages, BigallocBlocksAreNotShiftedTwice) {
  // Clusters of 4 blocks (16 KiB on 4 KiB blocks). The block bitmap is
  // addressed by block number and maps to its cluster by itself.
  std::vector<std::string> cmds;
  for (int b = 5001; b < 9000; b += 23) cmds.push_back("setb " + std::to_string(b));
  for (int b = 30000; b < 30400; b += 9) cmds.push_back("freeb " + std::to_string(b));
  ASSERT_EQ(make_image(image_, "-t ext4 -O bigalloc -C 16384 -b 4096", 40000, cmds), "");
  std::vector<FreeRun> listed = dumpe2fs_free_runs(image_, 4);
  ASSERT_GT(listed.size(), 100u);
  for (const FreeRun& r : listed) {
    EXPECT_EQ(r.first % 4, 0u);
    EXPECT_EQ(r.second % 4, 0u);
  }
  expect_walks_agree(image_, {65536, 1 << 20});

  // The per-block test with the cluster shift applied once more sees other
  // bits: its extents are not the free blocks of the file system.
  LoadedFs lfs(image_);
  ASSERT_EQ(lfs.fs()->cluster_ratio_bits, 2);
  ExtentStats twice = lfs.fresh(0);
  oracle_walk(lfs.fs(), &twice, /*shift_by_cluster_ratio=*/true);
  EXPECT_NE(report_text(twice, lfs.totals()),
            report_text(stats_from_runs(listed, 0, 4096), lfs.totals()));
  // A free cluster's blocks all test free; a used cluster's all test used.
  for (uint64_t b = listed[3].first; b < listed[3].second; ++b) {
    EXPECT_FALSE(ext2fs_test_generic_bmap(lfs.fs()->block_map, b)) << b;
  }
  for (uint64_t b = listed[3].second; b < listed[3].second + 4; ++b) {
    EXPECT_TRUE(ext2fs_test_generic_bmap(lfs.fs()->block_map, b)) << b;
  }
}

}  // namespace
}  // namespace gapscan
