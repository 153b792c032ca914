// Test helpers of gapscan: shaped images, the free runs that dumpe2fs lists,
// and reports rendered to strings.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "extent_stats.hpp"
#include "report.hpp"

namespace gapscan_test {

/// A free run [first, second) in blocks.
using FreeRun = std::pair<uint64_t, uint64_t>;

/// Makes an image with `mke2fs <options> path <blocks>` (block count in
/// file-system blocks) and runs `debugfs -w` commands on it. Returns "" or
/// the failing tool's output.
std::string make_image(const std::string& path, const std::string& mke2fs_options, uint64_t blocks,
                       const std::vector<std::string>& debugfs_commands = {});

/// The free blocks that dumpe2fs lists group by group, joined into maximal runs.
/// On a file system with clusters of `cluster_blocks` blocks dumpe2fs lists
/// each range up to the first block of its last free cluster; the run then
/// ends with that cluster's last block.
std::vector<FreeRun> dumpe2fs_free_runs(const std::string& image, uint64_t cluster_blocks = 1);

/// A value printed by dumpe2fs -h for `field` (e.g. "Block count"), or "".
std::string dumpe2fs_field(const std::string& image, const std::string& field);

/// Statistics of `runs` for chunk size `chunk_bytes` on `blocksize`-byte blocks.
gapscan::ExtentStats stats_from_runs(const std::vector<FreeRun>& runs, uint64_t chunk_bytes,
                                     unsigned blocksize);

/// print_report into a string.
std::string report_text(const gapscan::ExtentStats& stats, const gapscan::ReportTotals& totals);

}  // namespace gapscan_test
