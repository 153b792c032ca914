// SPDX-License-Identifier: GPL-2.0-or-later
// libFuzzer target for the fingerprint line parser: any bytes as one line.
// The parser must never crash, read or write out of bounds, and must leave a
// record the kernel can take (names terminated, option count within slots).
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fingerprint.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace sigfeed;
  // A line as the loader hands it over: at most kLineMax - 1 bytes, then a NUL.
  char line[kLineMax];
  std::size_t bytes = size < kLineMax - 1 ? size : kLineMax - 1;
  std::memcpy(line, data, bytes);
  line[bytes] = '\0';

  SeparatorCount sc = count_separators(line, bytes);
  if (sc.length > sc.examined || sc.count > sc.examined) std::abort();

  Fingerprint record;
  int recognised = 0;
  ParseStatus status = parse_fingerprint(line, &record, &recognised);
  if ((status == ParseStatus::kWrongSeparators) != !count_separators(line, sc.length).ok())
    std::abort();
  if (record.opt_num > kOptionSlots || record.mss != 0) std::abort();
  if (record.genre[kNameMax] != '\0' || record.version[kNameMax] != '\0' ||
      record.subtype[kNameMax] != '\0')
    std::abort();
  if (status == ParseStatus::kOk && recognised != record.opt_num) std::abort();
  if (status == ParseStatus::kTooManyOptions && recognised <= kOptionSlots) std::abort();
  return 0;
}
