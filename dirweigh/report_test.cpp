// SPDX-License-Identifier: GPL-2.0-or-later
// Unit tests of the output formats, written to memory streams.
#include "report.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

namespace dirweigh {
namespace {

// Runs `print` against a memory stream and returns what it wrote. Closing the stream before the
// copy is what sets buf and len.
std::string capture(const std::function<void(std::FILE*)>& print) {
  char* buf = nullptr;
  size_t len = 0;
  std::FILE* f = open_memstream(&buf, &len);
  print(f);
  std::fclose(f);
  std::string s(buf, len);
  std::free(buf);
  return s;
}

TEST(DirweighReport, EstimateAndExternalLogLines) {
  EXPECT_EQ(capture([](std::FILE* f) { print_estimate_line(f, "d", 4.44921875); }),
            "d will take about 4.4 megabytes\n");
  EXPECT_EQ(capture([](std::FILE* f) { print_external_log_line(f, 10485760, 4096); }),
            "\twith the external log using 2560 blocks or about 10.0 megabytes\n");
  EXPECT_EQ(capture([](std::FILE* f) { print_external_log_line(f, 5000, 4096); }),
            "\twith the external log using 1 blocks or about 0.0 megabytes\n");
}

// "d" is padded to the 39-byte name field, and "4096" is right-aligned in %5llu after a separating
// space. Both "bsize" and "4096" therefore end at the same column.
TEST(DirweighReport, TableHeaderLinesUpWithRows) {
  std::string header = capture(print_table_header);
  std::string row =
      capture([](std::FILE* f) { print_table_row(f, "d", 4096, 1139, 4.44921875, 4096000); });
  EXPECT_EQ(header,
            "directory                               bsize   blocks    megabytes    logsize\n");
  EXPECT_EQ(row, "d" + std::string(38, ' ') + "  4096     1139        4.4MB    4096000\n");
  // Every title ends in the column where its values end.
  ASSERT_EQ(header.size(), row.size());
  EXPECT_EQ(header.find("bsize") + 5, row.find("4096") + 4);
}

// Only the first 39 bytes are kept, so 'Y' at index 38 shows and 'Z' at index 39 does not.
// 123456789 takes 9 digits against a width of 8 and pushes the later columns right. 7716049.3 is 9
// characters, so %10.1f pads it with one space.
TEST(DirweighReport, TableRowCutsLongNamesAndWidensForLargeNumbers) {
  std::string name(50, 'x');
  name[38] = 'Y';
  name[39] = 'Z';
  std::string row = capture([&](std::FILE* f) {
    print_table_row(f, name.c_str(), 65536, 123456789, 7716049.3125, 65536000);
  });
  EXPECT_EQ(row, std::string(38, 'x') + "Y 65536 123456789  7716049.3MB   65536000\n");
}

// The counters come in a fixed order: three name=value lines, then the four type counts. The
// largest 64-bit count prints in full through the unsigned long long conversion.
TEST(DirweighReport, CountersInOrder) {
  Counters c;
  c.dirsize = 8217;
  c.fullblocks = 3;
  c.isize = 1024;
  c.regular_files = 1;
  c.symbolic_links = 2;
  c.directories = 4;
  c.special_files = 18446744073709551615u;
  EXPECT_EQ(capture([&](std::FILE* f) { print_counters(f, c); }),
            "dirsize=8217\nfullblocks=3\nisize=1024\n1 regular files\n2 symbolic links\n"
            "4 directories\n18446744073709551615 special files\n");
}

}  // namespace
}  // namespace dirweigh
