// SPDX-License-Identifier: GPL-2.0-or-later
// The block-by-block walk over a loaded block bitmap, kept for the tests and
// the benchmark as the oracle that the program's run search must match.
// Not part of the program.
#pragma once

#include <ext2fs/ext2fs.h>

#include "extent_stats.hpp"

namespace gapscan {

/// Tests every block from the first data block to the last one by one, chunk
/// by chunk, recording maximal free runs and counting wholly free chunks.
/// With `shift_by_cluster_ratio` the block number is shifted right by the
/// cluster ratio before the bitmap test (which the bitmap then shifts again).
/// *stats must be reset and fs->block_map loaded.
void oracle_walk(ext2_filsys fs, ExtentStats* stats, bool shift_by_cluster_ratio = false);

}  // namespace gapscan
