// SPDX-License-Identifier: GPL-2.0-or-later
// Test helpers of gapscan.
#include "image_helpers.hpp"

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "fs_image.hpp"
#include "run.hpp"

namespace gapscan_test {

// The mke2fs options go into the shell unquoted, so one string can carry several flags, while the
// path is quoted. Standard error is folded into the output, so a failure returns everything mke2fs
// printed. debugfs runs only when commands are given, and its failure returns its standard error.
std::string make_image(const std::string& path, const std::string& mke2fs_options, uint64_t blocks,
                       const std::vector<std::string>& debugfs_commands) {
  tbtest::RunResult r =
      tbtest::sh("mke2fs -q -F " + mke2fs_options + " " + tbtest::shell_quote(path) + " " +
                 std::to_string(blocks) + " 2>&1");
  if (r.status != 0) return "mke2fs: " + r.out;
  if (debugfs_commands.empty()) return "";
  r = tbtest::debugfs_write(path, debugfs_commands);
  if (r.status != 0) return "debugfs: " + r.err;
  return "";
}

std::string zero_block_bitmaps(const std::string& image) {
  std::string q = tbtest::shell_quote(image);
  // The block size comes from the header, and each group's "Block bitmap at N" line gives a block
  // for dd to overwrite with one zero block. conv=notrunc keeps the image length, and set -e ends
  // the loop at the first failing dd.
  tbtest::RunResult r = tbtest::sh(
      "set -e; bs=$(dumpe2fs -h " + q + " 2>/dev/null | sed -n 's/^Block size: *//p'); " +
      "for b in $(dumpe2fs " + q +
      " 2>/dev/null | sed -n 's/^ *Block bitmap at \\([0-9]*\\).*/\\1/p'); do " +
      "dd if=/dev/zero of=" + q + " bs=$bs seek=$b count=1 conv=notrunc status=none; done 2>&1");
  return r.status == 0 ? "" : "zeroing bitmaps: " + r.out;
}

std::vector<FreeRun> dumpe2fs_free_runs(const std::string& image, uint64_t cluster_blocks) {
  tbtest::RunResult r = tbtest::run("dumpe2fs", {image});
  std::vector<FreeRun> runs;
  std::istringstream lines(r.out);
  std::string line;
  const std::string key = "  Free blocks: ";  // group lines are indented
  while (std::getline(lines, line)) {
    if (line.compare(0, key.size(), key) != 0) continue;
    std::istringstream items(line.substr(key.size()));
    std::string item;
    while (std::getline(items, item, ',')) {
      char* end = nullptr;
      uint64_t first = std::strtoull(item.c_str(), &end, 10);
      // An item is "a-b" or a single "a", and strtoull skips the space after each comma. Adding
      // one cluster turns the inclusive last block into an exclusive end.
      uint64_t last = *end == '-' ? std::strtoull(end + 1, nullptr, 10) : first;
      // Runs that touch are joined, also across groups. For example, "30-32767" in one group and
      // "32768-40000" in the next give [30, 32768), which then grows to [30, 40001).
      if (!runs.empty() && runs.back().second == first) {
        runs.back().second = last + cluster_blocks;
      } else {
        runs.emplace_back(first, last + cluster_blocks);
      }
    }
  }
  return runs;
}

std::string dumpe2fs_field(const std::string& image, const std::string& field) {
  tbtest::RunResult r = tbtest::run("dumpe2fs", {"-h", image});
  std::istringstream lines(r.out);
  std::string line;
  while (std::getline(lines, line)) {
    // The colon in the prefix keeps a field from matching a longer name that starts with it, and
    // the first matching line wins.
    if (line.compare(0, field.size() + 1, field + ":") != 0) continue;
    size_t v = line.find_first_not_of(' ', field.size() + 1);
    return v == std::string::npos ? "" : line.substr(v);
  }
  return "";
}

gapscan::ExtentStats stats_from_runs(const std::vector<FreeRun>& runs, uint64_t chunk_bytes,
                                     unsigned blocksize) {
  gapscan::ExtentStats stats;
  stats.chunk_bytes = chunk_bytes;
  gapscan::reset_stats(&stats, blocksize);
  for (const FreeRun& run : runs) gapscan::add_free_run(&stats, run.first, run.second);
  return stats;
}

std::string report_text(const gapscan::ExtentStats& stats, const gapscan::ReportTotals& totals) {
  char* buf = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&buf, &size);
  gapscan::print_report(out, stats, totals);
  // fclose flushes the stream and fixes buf and size, so it must come before either is read.
  std::fclose(out);
  std::string text(buf, size);
  std::free(buf);
  return text;
}

}  // namespace gapscan_test
