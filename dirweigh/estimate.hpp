// SPDX-License-Identifier: GPL-2.0-or-later
// What each entry of a tree costs in the target file system, and the
// estimate built from those costs. Pure arithmetic, no I/O.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "options.hpp"

namespace dirweigh {

/// Fixed overhead of a new file system, in blocks.
inline constexpr std::uint64_t kOverheadBlocks = 137;
/// Bytes of inode table per entry.
inline constexpr std::uint64_t kInodeBytes = 256;
/// Bytes a directory entry costs beyond the bytes of its path.
inline constexpr std::uint64_t kEntryBytes = 24;
/// Symbolic-link targets up to this many bytes fit in the inode.
inline constexpr std::uint64_t kInlineLinkMax = 75;

/// Per-tree counters, reset before each tree.
struct Counters {
  std::uint64_t dirsize = 0;        // bytes of directory entries and directory blocks
  std::uint64_t fullblocks = 0;     // data blocks of files and long symbolic links
  std::uint64_t isize = 0;          // bytes of inodes, kInodeBytes per entry
  std::uint64_t regular_files = 0;  // entries of each type
  std::uint64_t symbolic_links = 0;
  std::uint64_t directories = 0;
  std::uint64_t special_files = 0;
};

/// The parts of an entry's link status that the estimate uses.
struct EntryStatus {
  mode_t mode = 0;           // st_mode; only the file-type bits matter
  std::uint64_t size = 0;    // st_size
  std::uint64_t blocks = 0;  // st_blocks, in 512-byte units
};

/// Adds one entry, reached under a path of `path_length` bytes, to the
/// counters. `status` is null when the entry's status could not be read:
/// such an entry still costs an inode and its directory entry, but its type
/// and size are unknown, so it adds no blocks and counts as no type.
void account_entry(Counters* counters, std::uint64_t path_length, const EntryStatus* status,
                   std::uint64_t blocksize);

/// Blocks the file system needs for one tree: inodes, data, directories,
/// the fixed overhead, the inode bitmap share and, for an internal log, the
/// log. Each quotient truncates; the sum saturates rather than wrapping.
std::uint64_t estimate_blocks(const Counters& counters, const Options& opts);

/// `blocks` of `blocksize` bytes, in megabytes (2^20 bytes).
double to_megabytes(std::uint64_t blocks, std::uint64_t blocksize);

}  // namespace dirweigh
