// SPDX-License-Identifier: GPL-2.0-or-later
// Report formatting of gapscan.
#include "report.hpp"

#include <cinttypes>

namespace gapscan {
namespace {

constexpr const char* kUnitLetters = "KMGTPEZY";
constexpr int kLabelMax = 32;

// Share of `part` in `whole` in percent; a zero whole (a superblock claiming
// no free blocks while the bitmap has some) gives 0 rather than inf or nan.
double percent(uint64_t part, uint64_t whole) {
  return whole == 0 ? 0.0 : static_cast<double>(part) * 100 / static_cast<double>(whole);
}

void print_histogram(FILE* out, const ExtentStats& stats, uint64_t free_blocks) {
  std::fputs("\nHISTOGRAM OF FREE EXTENT SIZES:\n", out);
  std::fprintf(out, "%s :  %12s  %12s  %7s\n", "Extent Size Range", "Free extents", "Free Blocks",
               "Percent");
  // Range ends are kept below 1024 of the current unit: when a bound
  // reaches 1024 it restarts at 1 of the next unit letter.
  uint32_t lower = 0;
  int unit_exp = 10;
  const char* unit = kUnitLetters;
  for (int k = 0; k < kSizeClasses; ++k) {
    uint32_t end = uint32_t{1} << (stats.block_shift + k - unit_exp);
    if (stats.bucket_extents[k] != 0) {
      char label[kLabelMax];
      if (k == kSizeClasses - 1) {
        std::snprintf(label, sizeof label, "max ");
      } else {
        std::snprintf(label, sizeof label, "%5lu%c-", static_cast<unsigned long>(end), *unit);
      }
      std::fprintf(out, "%5lu%c...%7s  :  %12" PRIu64 "  %12" PRIu64 "  %6.2f%%\n",
                   static_cast<unsigned long>(lower), *unit, label, stats.bucket_extents[k],
                   stats.bucket_blocks[k], percent(stats.bucket_blocks[k], free_blocks));
    }
    lower = end;
    if (lower == 1024) {
      lower = 1;
      unit_exp += 10;
      ++unit;
    }
  }
}

}  // namespace

void print_heading(FILE* out, const char* device, unsigned blocksize) {
  std::fprintf(out, "Device: %s\n", device);
  std::fprintf(out, "Blocksize: %u bytes\n", blocksize);
}

void print_report(FILE* out, const ExtentStats& stats, const ReportTotals& totals) {
  std::fprintf(out, "Total blocks: %" PRIu64 "\nFree blocks: %" PRIu64 " (%0.1f%%)\n",
               totals.blocks_count, totals.free_blocks,
               percent(totals.free_blocks, totals.blocks_count));
  if (stats.chunk_bytes != 0) {
    uint64_t chunks = chunk_count(totals.blocks_count, stats.blocks_per_chunk);
    std::fprintf(out, "\nChunksize: %" PRIu64 " bytes (%" PRIu64 " blocks)\n", stats.chunk_bytes,
                 stats.blocks_per_chunk);
    std::fprintf(out, "Total chunks: %" PRIu64 "\nFree chunks: %" PRIu64 " (%0.1f%%)\n", chunks,
                 stats.whole_free_chunks, percent(stats.whole_free_chunks, chunks));
  }
  uint64_t scale = totals.blocksize >> 10;
  uint64_t min_kb = 0, max_kb = 0, avg_kb = 0;
  if (stats.extent_count != 0) {
    min_kb = stats.min_extent * scale;
    max_kb = stats.max_extent * scale;
    // The average is cut to whole blocks before it is scaled to KB.
    avg_kb = stats.extent_block_sum / stats.extent_count * scale;
  }
  std::fprintf(out,
               "\nMin. free extent: %" PRIu64 " KB \nMax. free extent: %" PRIu64
               " KB\nAvg. free extent: %" PRIu64 " KB\n",
               min_kb, max_kb, avg_kb);
  std::fprintf(out, "Num. free extent: %" PRIu64 "\n", stats.extent_count);
  print_histogram(out, stats, totals.free_blocks);
}

}  // namespace gapscan
