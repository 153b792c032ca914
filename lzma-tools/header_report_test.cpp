// SPDX-License-Identifier: GPL-2.0-or-later
// Unit tests of packlook's header report: the rounding rules and the report
// of one header read from a memory stream.
#include "header_report.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <string>

#include "test_data.hpp"

namespace packlook {
namespace {

using lzma_test::lzma_header;

// One report's result together with everything it wrote to each of the two streams.
struct Report {
  ReportResult result;
  std::string out, err;
};

// The input is copied to give fmemopen a writable buffer; an empty input goes to /dev/null because
// fmemopen refuses an empty buffer, and both lead to the same short read.
Report report(const std::string& input, bool is_stdin = false) {
  std::string copy = input;
  FILE* in = copy.empty() ? fopen("/dev/null", "r") : fmemopen(copy.data(), copy.size(), "r");
  char *out_buf = nullptr, *err_buf = nullptr;
  size_t out_size = 0, err_size = 0;
  FILE* out = open_memstream(&out_buf, &out_size);
  FILE* err = open_memstream(&err_buf, &err_size);
  Report r;
  r.result = print_header_info("packlook", "f.lzma", in, is_stdin, out, err);
  fclose(in);
  fclose(out);
  fclose(err);
  // Only after fclose do out_buf and out_size hold the final text of an open_memstream stream, so
  // the streams are closed before the strings are taken.
  r.out.assign(out_buf, out_size);
  r.err.assign(err_buf, err_size);
  free(out_buf);
  free(err_buf);
  return r;
}

// 524287 is one byte under half a mebibyte and rounds down; 524288 is exactly half and rounds up;
// 1572864 is 1.5 and gives 2; 4294967295 sits just below 4096 MiB; the last two show no overflow
// at the top of the range.
TEST(PacklookRounding, MebibytesRoundHalfUpWithoutOverflow) {
  EXPECT_EQ(rounded_mebibytes(0), 0u);
  EXPECT_EQ(rounded_mebibytes(524287), 0u);
  EXPECT_EQ(rounded_mebibytes(524288), 1u);
  EXPECT_EQ(rounded_mebibytes(1572864), 2u);
  EXPECT_EQ(rounded_mebibytes(3145728), 3u);
  EXPECT_EQ(rounded_mebibytes(4294967295u), 4096u);
  EXPECT_EQ(rounded_mebibytes(18446744073709551614u), 17592186044416u);
  EXPECT_EQ(rounded_mebibytes(UINT64_MAX), 17592186044416u);
}

// 3145728 is not a power of two, so the floor of its log2, 21, is expected.
TEST(PacklookRounding, ExponentIsTheHighestBit) {
  EXPECT_EQ(highest_bit(0), 0u);
  EXPECT_EQ(highest_bit(1), 0u);
  EXPECT_EQ(highest_bit(65536), 16u);
  EXPECT_EQ(highest_bit(3145728), 21u);
  EXPECT_EQ(highest_bit(8388608), 23u);
  EXPECT_EQ(highest_bit(4294967295u), 31u);
}

TEST(PacklookReport, FieldsOfAHeader) {
  // 0x5D is 93, which (pb * 5 + lp) * 9 + lc gives for lc 3, lp 0, pb 2; the bytes after the
  // header never show up in the report.
  Report r = report(lzma_header(0x5D, 8388608, 1572864) + "payload");
  EXPECT_EQ(r.result, ReportResult::kOk);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "f.lzma\n"
            "Uncompressed size:             2 MB (1572864 bytes)\n"
            "Dictionary size:               8 MB (2^23 bytes)\n"
            "Literal context bits (lc):     3\n"
            "Literal pos bits (lp):         0\n"
            "Number of pos bits (pb):       2\n");

  // (pb * 5 + lp) * 9 + lc with lc 1, lp 3, pb 4; unknown size; no name line.
  Report s = report(lzma_header((4 * 5 + 3) * 9 + 1, 3145728, UINT64_MAX), true);
  // With is_stdin set, the report begins with the size line.
  EXPECT_EQ(s.out,
            "Uncompressed size:             Unknown\n"
            "Dictionary size:               3 MB (2^21 bytes)\n"
            "Literal context bits (lc):     1\n"
            "Literal pos bits (lp):         3\n"
            "Number of pos bits (pb):       4\n");
}

TEST(PacklookReport, RefusedInputs) {
  // Twelve bytes is one short of a header.
  Report small = report(std::string(12, '\x5d'));
  EXPECT_EQ(small.result, ReportResult::kFailed);
  EXPECT_EQ(small.out, "");
  EXPECT_EQ(small.err, "packlook: f.lzma: File is too small to be a .lzma file\n");
  // An empty input takes the /dev/null path yet gets the same message.
  EXPECT_EQ(report("").err, "packlook: f.lzma: File is too small to be a .lzma file\n");

  // Each byte is at least 225, and the properties decode refuses all three, so there is a message
  // and no report.
  for (int first : {225, 255, 0xFD}) {
    Report bad = report(lzma_header(first, 65536, 0));
    EXPECT_EQ(bad.result, ReportResult::kFailed);
    EXPECT_EQ(bad.err, "packlook: f.lzma: Not a .lzma file\n") << first;
    EXPECT_EQ(bad.out, "");
  }
}

}  // namespace
}  // namespace packlook
