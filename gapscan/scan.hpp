// SPDX-License-Identifier: GPL-2.0-or-later
// The one file that talks to libext2fs and the kernel: opening the file
// system, the live free-space query on its mount point and the walk over
// its block bitmap.
#pragma once

#include <ext2fs/ext2fs.h>

#include <cstdint>
#include <string>

#include "extent_stats.hpp"

namespace gapscan {

/// A library or system failure to report with com_err.
struct Failure {
  errcode_t code = 0;        // library error code or errno
  std::string whoami;        // name shown first
  const char* message = "";  // text after the error text
};

/// True when `device` is a block device or a regular file (an image), found
/// with stat without opening it; a FIFO or a terminal would hold the open or
/// the first read forever. A path stat cannot look at counts as true: opening
/// it fails on its own, with its own reason.
bool is_device_or_image(const char* device);

/// Opens `device` read-only with 64-bit support, forcing past unknown
/// features, and asks for red-black-tree bitmaps.
errcode_t open_filesystem(const char* device, ext2_filsys* fs);

/// How the live query ended.
enum class LiveResult {
  kNotMounted,  // no live map to ask: walk the bitmap
  kDone,        // *stats and *free_total hold the live map
  kFailed,      // *failure says why; walk the bitmap
};

/// Asks the kernel for the free extents of the mounted file system `fs`.
/// *stats must be reset; *free_total becomes the sum of the free extents.
LiveResult query_live_extents(ext2_filsys fs, ExtentStats* stats, uint64_t* free_total,
                              Failure* failure);

/// Copies the `count` bits of `map` from bit `first` on into `bytes` (bit i
/// in byte i / 8 at position i % 8), every one of them defined: set where the
/// bitmap has the bit set, clear everywhere else.
errcode_t read_bitmap_window(ext2fs_block_bitmap map, uint64_t first, uint64_t count,
                             unsigned char* bytes);

/// Records every maximal free run of the loaded block bitmap of `fs`, from
/// the first data block to the last block. Dense stretches are read a small
/// window of bits at a time, long runs crossed with one bitmap search each, so
/// the cost follows the number of free extents, not the number of blocks.
errcode_t find_free_runs(ext2_filsys fs, ExtentStats* stats);

/// The bitmap walk: the free total from the superblock, then the block
/// bitmap read and its free runs recorded. *stats must be reset.
errcode_t walk_block_bitmap(ext2_filsys fs, ExtentStats* stats, uint64_t* free_total);

}  // namespace gapscan
