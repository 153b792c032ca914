// SPDX-License-Identifier: GPL-2.0-or-later
// The report of gapscan: heading, totals, chunk lines, extent summary and
// the histogram of free-extent sizes, written to any FILE*.
#pragma once

#include <cstdint>
#include <cstdio>

#include "extent_stats.hpp"

namespace gapscan {

/// What the report needs besides the statistics.
struct ReportTotals {
  unsigned blocksize = 0;     // file-system block size in bytes
  uint64_t blocks_count = 0;  // all blocks of the file system
  uint64_t free_blocks = 0;   // free-block total: the denominator of the percentages
};

/// Writes the "Device" and "Blocksize" lines.
void print_heading(FILE* out, const char* device, unsigned blocksize);

/// Writes the totals, the chunk lines (only when stats.chunk_bytes is not 0),
/// the extent summary in KB and the histogram.
void print_report(FILE* out, const ExtentStats& stats, const ReportTotals& totals);

}  // namespace gapscan
