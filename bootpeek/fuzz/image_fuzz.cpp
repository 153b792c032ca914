// SPDX-License-Identifier: GPL-2.0-or-later
// Fuzz target: any bytes as the file system that bootpeek -r reads, opened
// by libext2fs from memory: open, /etc/fstab looked up (links followed),
// read and searched for root entries, close.
#include <ext2fs/ext2fs.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "filesystem.hpp"
#include "fstab.hpp"
#include "memory_image.hpp"

namespace {

// Looks at every byte of each reported type.
void touch(const char* type, void* context) {
  *static_cast<std::size_t*>(context) += std::strlen(type);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static tbtest::MemoryImage image;
  if (!image.assign(data, size)) std::abort();
  ext2_filsys fs = nullptr;
  if (bootpeek::open_filesystem(image.path().c_str(), bootpeek::choose_io_manager(), &fs) != 0)
    return 0;
  bootpeek::FstabText text;
  if (bootpeek::load_fstab(fs, &text) == 0) {
    std::size_t total = 0;
    bootpeek::find_root_types(text.data.get(), text.count, touch, &total);
  }
  ext2fs_close_free(&fs);
  return 0;
}
