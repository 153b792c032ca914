// SPDX-License-Identifier: GPL-2.0-or-later
// libFuzzer target of the fstab text handling: any bytes as /etc/fstab text.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fstab.hpp"

namespace {

// Looks at every byte of each reported type, so a type pointing outside its
// line copy shows up under AddressSanitizer.
void touch(const char* type, void* context) {
  *static_cast<std::size_t*>(context) += std::strlen(type);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The loader never hands over more than 64 KiB.
  if (size > 65536) return 0;
  std::size_t total = 0;
  bootpeek::find_root_types(reinterpret_cast<const char*>(data), static_cast<int32_t>(size), touch,
                            &total);
  return 0;
}
