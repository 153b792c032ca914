// SPDX-License-Identifier: GPL-2.0-or-later
// Per-entry costs and the estimate of one tree, in unsigned 64-bit
// arithmetic with truncating divisions.
#include "estimate.hpp"

#include <sys/stat.h>

#include <limits>

namespace dirweigh {
namespace {

constexpr std::uint64_t kSectorBytes = 512;    // unit of st_blocks
constexpr double kBytesToMegabytes = 0x1p-20;  // exactly 9.5367431640625e-07

std::uint64_t divide_up(std::uint64_t bytes, std::uint64_t blocksize) {
  return bytes / blocksize + (bytes % blocksize != 0 ? 1 : 0);
}

// A huge log size (a negative -i reads as one) must not wrap the total
// around to a small, plausible-looking number.
std::uint64_t add_saturating(std::uint64_t a, std::uint64_t b) {
  std::uint64_t sum = a + b;
  return sum < a ? std::numeric_limits<std::uint64_t>::max() : sum;
}

}  // namespace

void account_entry(Counters* counters, std::uint64_t path_length, const EntryStatus* status,
                   std::uint64_t blocksize) {
  counters->isize += kInodeBytes;
  counters->dirsize += path_length + kEntryBytes;
  if (status == nullptr) return;
  switch (status->mode & S_IFMT) {
    case S_IFREG: {
      std::uint64_t allocated = status->blocks * kSectorBytes;
      counters->fullblocks += divide_up(allocated, blocksize);
      // Sparse files and data kept outside blocks still need a block.
      if (allocated < status->size) counters->fullblocks += 1;
      counters->regular_files++;
      break;
    }
    case S_IFLNK:
      if (status->size > kInlineLinkMax) counters->fullblocks += divide_up(status->size, blocksize);
      counters->symbolic_links++;
      break;
    case S_IFDIR:
      // One block, or two for a directory that has outgrown one; never more.
      counters->dirsize += blocksize;
      if (status->size >= blocksize) counters->dirsize += blocksize;
      counters->directories++;
      break;
    case S_IFIFO:
    case S_IFCHR:
    case S_IFBLK:
    case S_IFSOCK:
      counters->special_files++;
      break;
    default:
      break;
  }
}

std::uint64_t estimate_blocks(const Counters& counters, const Options& opts) {
  const std::uint64_t bs = opts.blocksize;
  std::uint64_t blocks = counters.isize / bs;
  blocks = add_saturating(blocks, counters.fullblocks);
  blocks = add_saturating(blocks, counters.dirsize / bs);
  blocks = add_saturating(blocks, kOverheadBlocks);
  blocks = add_saturating(blocks, (counters.isize >> 8) / bs);  // entries walked
  if (opts.internal_log != 0) blocks = add_saturating(blocks, opts.logsize / bs);
  return blocks;
}

double to_megabytes(std::uint64_t blocks, std::uint64_t blocksize) {
  return static_cast<double>(blocks) * static_cast<double>(blocksize) * kBytesToMegabytes;
}

}  // namespace dirweigh
