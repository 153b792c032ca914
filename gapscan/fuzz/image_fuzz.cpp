// SPDX-License-Identifier: GPL-2.0-or-later
// Fuzz target: any bytes as the image that gapscan reports on, opened by
// libext2fs from memory and run through the whole program after its
// command line: open, mount check, bitmap walk, report, close.
extern "C" {
#include <et/com_err.h>
}
#include <ext2fs/ext2_err.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "gapscan.hpp"
#include "image_mutator.hpp"
#include "memory_image.hpp"
#include "options.hpp"

namespace {

// Nearly every input fails somewhere; its message says nothing here, but
// which failure it was is a path of its own through the library.
void quiet(const char*, errcode_t code, const char*, va_list) { tbtest::mark_value(code); }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  add_error_table(&et_ext2_error_table);
  set_com_err_hook(quiet);
  // The reports go nowhere; libFuzzer itself writes to standard error.
  if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static tbtest::MemoryImage image;
  if (!image.assign(data, size)) std::abort();
  gapscan::Options options;
  options.device = image.path();
  // The last byte, mostly in a free block of the seeds, picks the chunk
  // size: none, or 4 KiB to 128 KiB (smaller ones end most runs early).
  unsigned pick = size > 0 ? data[size - 1] % 7 : 0;
  options.chunk_bytes = pick == 0 ? 0 : uint64_t{2048} << pick;
  gapscan::run(options, "gapscan");
  std::clearerr(stdout);
  return 0;
}

// Changes the fields a hostile image controls, mostly those the free-space
// walk reads: the superblock's geometry and features and the group
// descriptors.
extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t max_size,
                                          unsigned int seed) {
  return tbtest::mutate_image(data, size, max_size, seed, tbtest::image_mutator::Focus::kFreeSpace);
}
