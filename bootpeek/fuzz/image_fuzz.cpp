// SPDX-License-Identifier: GPL-2.0-or-later
// Fuzz target: any bytes as the file system that bootpeek -r reads, opened
// by libext2fs from memory: open, /etc/fstab looked up (links followed),
// read and searched for root entries, close. The mutator aims at the
// lengths the library trusts.
#include <ext2fs/ext2fs.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "filesystem.hpp"
#include "fstab.hpp"
#include "image_mutator.hpp"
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
  errcode_t opened =
      bootpeek::open_filesystem(image.path().c_str(), bootpeek::choose_io_manager(), &fs);
  tbtest::mark_value(opened);
  if (opened != 0) return 0;
  // Each mix of features is a way of its own through the library too.
  tbtest::mark_value(fs->super->s_feature_incompat | uint64_t{fs->super->s_feature_ro_compat}
                                                         << 32);
  bootpeek::FstabText text;
  errcode_t loaded = bootpeek::load_fstab(fs, &text);
  tbtest::mark_value(loaded + 1);
  if (loaded == 0) {
    std::size_t total = 0;
    bootpeek::find_root_types(text.data.get(), text.count, touch, &total);
  }
  ext2fs_close_free(&fs);
  return 0;
}

// Changes the fields of /etc, /etc/fstab and their neighbours that a hostile
// image controls: sizes, flags, extent headers, inline data and attribute
// entries.
extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t max_size,
                                          unsigned int seed) {
  return tbtest::mutate_image(data, size, max_size, seed, tbtest::image_mutator::Focus::kFiles);
}
