// SPDX-License-Identifier: GPL-2.0-or-later
// Reference for the gapscan benchmark: the work no free-space report can
// avoid on an unmounted file system, opening it and loading its block bitmap
// the way gapscan does.
#include <ext2fs/ext2fs.h>

#include <cstdio>

#include "scan.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s device\n", argv[0]);
    return 1;
  }
  ext2_filsys fs = nullptr;
  errcode_t err = gapscan::open_filesystem(argv[1], &fs);
  if (err == 0) err = ext2fs_read_block_bitmap(fs);
  if (err != 0) {
    std::fprintf(stderr, "%s: %s\n", argv[1], error_message(err));
    return 1;
  }
  std::printf("%llu blocks\n", static_cast<unsigned long long>(ext2fs_blocks_count(fs->super)));
  ext2fs_close_free(&fs);
  return 0;
}
