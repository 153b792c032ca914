// SPDX-License-Identifier: GPL-2.0-or-later
// The run of gapscan: one file system, one report.
#include "gapscan.hpp"

#include <ext2fs/ext2fs.h>  // declares com_err with C linkage

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "extent_stats.hpp"
#include "report.hpp"
#include "scan.hpp"

namespace gapscan {
namespace {

void report_failure(const Failure& f) { com_err(f.whoami.c_str(), f.code, "%s", f.message); }

// Closes the file system; a failed close is reported but changes nothing.
// The name is copied first: closing frees the handle's copy of it too.
void close_filesystem(ext2_filsys fs, std::string whoami) {
  errcode_t err = ext2fs_close_free(&fs);
  if (err != 0) com_err(whoami.c_str(), err, "while closing the filesystem.\n");
}

}  // namespace

int run(const Options& options, const char* prog) {
  const char* device = options.device.c_str();
  if (!is_device_or_image(device)) {
    com_err(device, 0, "Neither a block device nor an image file while opening filesystem");
    return kExitFailure;
  }
  ext2_filsys fs = nullptr;
  errcode_t err = open_filesystem(device, &fs);
  if (err != 0) {
    com_err(device, err, "while opening filesystem");
    return kExitFailure;
  }
  if (options.chunk_bytes != 0 && options.chunk_bytes < fs->blocksize) {
    std::fprintf(stderr, "%s: chunksize must be greater than or equal to filesystem blocksize.\n",
                 prog);
    ext2fs_close_free(&fs);  // quietly: nothing was read yet
    return kExitFailure;
  }
  print_heading(stdout, fs->device_name, fs->blocksize);

  ExtentStats stats;
  stats.chunk_bytes = options.chunk_bytes;
  uint64_t free_total = 0;
  reset_stats(&stats, fs->blocksize);
  Failure failure;
  LiveResult live = query_live_extents(fs, &stats, &free_total, &failure);
  if (live == LiveResult::kFailed) report_failure(failure);
  if (live != LiveResult::kDone) {
    // Whatever a failed live query recorded is discarded.
    reset_stats(&stats, fs->blocksize);
    err = walk_block_bitmap(fs, &stats, &free_total);
    if (err != 0) {
      com_err(fs->device_name, err, "while reading block bitmap");
      close_filesystem(fs, fs->device_name);
      return kExitFailure;
    }
  }
  print_report(stdout, stats, {fs->blocksize, ext2fs_blocks_count(fs->super), free_total});
  close_filesystem(fs, device);

  // A report lost to a full disk or a closed pipe must not end as success.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "%s: write error on standard output: %s\n", prog, std::strerror(errno));
    return kExitFailure;
  }
  return kExitOk;
}

}  // namespace gapscan
