// SPDX-License-Identifier: GPL-2.0-or-later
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

/// Overwrites every block bitmap of the image with zero bytes, the bits
/// past the last block included. Returns "" or what went wrong.
std::string zero_block_bitmaps(const std::string& image);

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

/// The sample report: `gapscan -c 64 fs.img` on a 512-block image with 4 KiB
/// blocks whose free blocks are 100, 102, 104, 192-239 and 300-499.
inline constexpr char kSampleReport[] =
    "Device: fs.img\n"
    "Blocksize: 4096 bytes\n"
    "Total blocks: 512\n"
    "Free blocks: 251 (49.0%)\n"
    "\n"
    "Chunksize: 65536 bytes (16 blocks)\n"
    "Total chunks: 32\n"
    "Free chunks: 15 (46.9%)\n"
    "\n"
    "Min. free extent: 4 KB \n"
    "Max. free extent: 800 KB\n"
    "Avg. free extent: 200 KB\n"
    "Num. free extent: 5\n"
    "\n"
    "HISTOGRAM OF FREE EXTENT SIZES:\n"
    "Extent Size Range :  Free extents   Free Blocks  Percent\n"
    "    4K...    8K-  :             3             3    1.20%\n"
    "  128K...  256K-  :             1            48   19.12%\n"
    "  512K... 1024K-  :             1           200   79.68%\n";

}  // namespace gapscan_test
