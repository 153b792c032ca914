// SPDX-License-Identifier: GPL-2.0-or-later
// Unit tests of the report layout.
#include "report.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "image_helpers.hpp"

namespace gapscan {
namespace {

using gapscan_test::report_text;

// Captures print_heading's output as a string: open_memstream sets buf and size only once the
// stream is closed, so the fclose must come before the copy, and the copy before free.
std::string heading_text(const char* device, unsigned blocksize) {
  char* buf = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&buf, &size);
  print_heading(out, device, blocksize);
  std::fclose(out);
  std::string text(buf, size);
  std::free(buf);
  return text;
}

// Runs are half-open, so free blocks total 1+1+1+48+200 = 251, the free total passed in; with
// 16-block chunks, 192..240 holds whole chunks 12-14 and 300..500 holds chunks 19-30, giving 15.
TEST(GapscanReport, SampleWithChunks) {
  ExtentStats s;
  s.chunk_bytes = 65536;
  reset_stats(&s, 4096);
  for (auto [a, b] : {std::pair{100, 101}, {102, 103}, {104, 105}, {192, 240}, {300, 500}}) {
    add_free_run(&s, a, b);
  }
  EXPECT_EQ(heading_text("fs.img", 4096) + report_text(s, {4096, 512, 251}),
            gapscan_test::kSampleReport);
}

TEST(GapscanReport, NoFreeExtents) {
  ExtentStats s;
  reset_stats(&s, 4096);
  EXPECT_EQ(report_text(s, {4096, 2048, 0}),
            "Total blocks: 2048\n"
            "Free blocks: 0 (0.0%)\n"
            "\n"
            "Min. free extent: 0 KB \n"
            "Max. free extent: 0 KB\n"
            "Avg. free extent: 0 KB\n"
            "Num. free extent: 0\n"
            "\n"
            "HISTOGRAM OF FREE EXTENT SIZES:\n"
            "Extent Size Range :  Free extents   Free Blocks  Percent\n");
}

// With 1 KiB blocks, lengths 1024 and 1025 share the 1M class (2049 blocks), and 2^30 and 3·2^30
// land in the class labelled max, whose share rounds to 100.00%.
TEST(GapscanReport, UnitsRollOverAndLastClassIsOpen) {
  ExtentStats s;
  reset_stats(&s, 1024);
  for (uint64_t len :
       {uint64_t{1}, uint64_t{1024}, uint64_t{1025}, uint64_t{1} << 30, uint64_t{3} << 30}) {
    record_free_extent(&s, len);
  }
  uint64_t total = 1 + 1024 + 1025 + (uint64_t{4} << 30);
  std::string text = report_text(s, {1024, uint64_t{8} << 30, total});
  EXPECT_NE(text.find("\n    1K...    2K-  :             1             1    0.00%\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\n    1M...    2M-  :             2          2049    0.00%\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\n    1T...   max   :             2    4294967296  100.00%\n"),
            std::string::npos)
      << text;
  // The sum 4294969346 over 5 extents is 858993869.2, cut to 858993869 blocks, times a scale of 1
  // KB.
  EXPECT_NE(text.find("Avg. free extent: 858993869 KB\n"), std::string::npos) << text;
}

// Each block is 64 KB, so the sizes are 64 and 1280 KB; the average is 21/2 = 10 whole blocks, 640
// KB, not 672.
TEST(GapscanReport, LargeBlocksAndZeroFreeTotal) {
  // 64 KiB blocks: one block is 64K; the superblock claims no free blocks,
  // which must not turn the percentages into inf or nan.
  ExtentStats s;
  reset_stats(&s, 65536);
  record_free_extent(&s, 1);
  record_free_extent(&s, 20);
  std::string text = report_text(s, {65536, 100, 0});
  EXPECT_NE(text.find("Free blocks: 0 (0.0%)\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Min. free extent: 64 KB \nMax. free extent: 1280 KB\n"
                      "Avg. free extent: 640 KB\n"),
            std::string::npos)
      << text;
  // The 20-block extent is 1280K; its class ends cross 1024K and restart as 1M.
  EXPECT_NE(text.find("\n   64K...  128K-  :             1             1    0.00%\n"
                      "    1M...    2M-  :             1            20    0.00%\n"),
            std::string::npos)
      << text;
}

}  // namespace
}  // namespace gapscan
