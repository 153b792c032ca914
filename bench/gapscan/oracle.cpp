// SPDX-License-Identifier: GPL-2.0-or-later
// Oracle for the gapscan benchmark: the report of an unmounted file system
// made by testing every block of the bitmap one by one.
#include <ext2fs/ext2fs.h>

#include <cstdio>
#include <cstdlib>

#include "block_oracle.hpp"
#include "report.hpp"
#include "scan.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s chunk_kb device\n", argv[0]);
    return 1;
  }
  const char* device = argv[2];
  ext2_filsys fs = nullptr;
  errcode_t err = gapscan::open_filesystem(device, &fs);
  if (err == 0) err = ext2fs_read_block_bitmap(fs);
  if (err != 0) {
    std::fprintf(stderr, "%s: %s\n", device, error_message(err));
    return 1;
  }
  gapscan::ExtentStats stats;
  stats.chunk_bytes = std::strtoull(argv[1], nullptr, 0) << 10;
  gapscan::reset_stats(&stats, fs->blocksize);
  gapscan::oracle_walk(fs, &stats);
  gapscan::print_heading(stdout, fs->device_name, fs->blocksize);
  gapscan::print_report(
      stdout, stats,
      {fs->blocksize, ext2fs_blocks_count(fs->super), ext2fs_free_blocks_count(fs->super)});
  ext2fs_close_free(&fs);
  return 0;
}
