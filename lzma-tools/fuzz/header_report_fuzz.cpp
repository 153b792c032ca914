// SPDX-License-Identifier: GPL-2.0-or-later
// Fuzz target: packlook's header report fed arbitrary bytes through a memory
// stream, its report and messages written to memory streams.
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "header_report.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // fmemopen refuses an empty buffer; an empty input is reported all the same.
  std::vector<uint8_t> copy(data, data + size);
  FILE* in = size ? fmemopen(copy.data(), copy.size(), "r") : fopen("/dev/null", "r");
  if (in == nullptr) return 0;
  char *out_buf = nullptr, *err_buf = nullptr;
  size_t out_size = 0, err_size = 0;
  FILE* out = open_memstream(&out_buf, &out_size);
  FILE* err = open_memstream(&err_buf, &err_size);
  packlook::ReportResult result =
      packlook::print_header_info("packlook", "fuzz.lzma", in, size % 2 == 0, out, err);
  fclose(in);
  fclose(out);
  fclose(err);
  // Exactly one of report and message, never both.
  bool reported = out_size > 0, complained = err_size > 0;
  if (reported == complained) abort();
  if ((result == packlook::ReportResult::kOk) != reported) abort();
  if (size < packlook::kHeaderSize && result != packlook::ReportResult::kFailed) abort();
  free(out_buf);
  free(err_buf);
  return 0;
}
