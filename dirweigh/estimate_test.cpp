// SPDX-License-Identifier: GPL-2.0-or-later
// Unit tests of the per-entry costs and the estimate arithmetic.
#include "estimate.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace dirweigh {
namespace {

// Builds a status whose mode is the file type plus permission bits 0644; only the type bits matter
// to account_entry. `sectors` is st_blocks in 512-byte units, so 8 sectors are 4096 allocated
// bytes.
EntryStatus entry(mode_t type, std::uint64_t size, std::uint64_t sectors) {
  EntryStatus s;
  s.mode = type | 0644;
  s.size = size;
  s.blocks = sectors;
  return s;
}

// Mirrors the log that parse_options settles when neither -i nor -e is given: 4096 × 1000 =
// 4096000 bytes, internal. Every estimate built on it therefore carries 1000 log blocks.
Options defaults() {
  Options o;
  o.logsize = o.blocksize * kDefaultLogBlocks;
  o.internal_log = 1;
  return o;
}

// A directory of size 4096 at block size 4096 costs two blocks, so dirsize is 1 + 24 + 8192 =
// 8217. The estimate is 256/4096 = 0, plus 0 data, plus 8217/4096 = 2, plus 137, plus a bitmap
// share of 1/4096 = 0, plus 1000 log blocks, giving 1139. In megabytes that is 1139 × 4096 / 2^20
// = 4.44921875.
TEST(DirweighAccountEntry, EmptyDirectoryOfTheWorkedExample) {
  Counters c;
  EntryStatus d = entry(S_IFDIR, 4096, 8);
  account_entry(&c, 1, &d, 4096);
  EXPECT_EQ(c.isize, 256u);
  EXPECT_EQ(c.dirsize, 8217u);
  EXPECT_EQ(c.fullblocks, 0u);
  EXPECT_EQ(c.directories, 1u);
  EXPECT_EQ(estimate_blocks(c, defaults()), 1139u);
  EXPECT_EQ(to_megabytes(1139, 4096), 4.449218750);
}

// A directory below one block (4095 < 4096) adds one block. A directory of at least one block adds
// exactly two, however large it is: 1 MiB adds 8192, not 256 blocks.
TEST(DirweighAccountEntry, DirectoriesCostAtMostTwoBlocks) {
  Counters c;
  EntryStatus small = entry(S_IFDIR, 4095, 8);
  EntryStatus huge = entry(S_IFDIR, 1 << 20, 2048);
  account_entry(&c, 10, &small, 4096);
  EXPECT_EQ(c.dirsize, 10u + 24 + 4096);
  account_entry(&c, 10, &huge, 4096);
  EXPECT_EQ(c.dirsize, 2 * (10u + 24) + 3 * 4096);
  EXPECT_EQ(c.directories, 2u);
}

// Data blocks are the allocated bytes (sectors × 512) rounded up to blocks, plus one more when
// fewer bytes are allocated than st_size. The hole: 0 allocated < 2^30, so 0 + 1. "one": 4096
// bytes in 1024-byte blocks is 4. "odd": 1536 bytes round up to 2, and 1536 ≥ 1500 adds nothing.
// "partial": 4096 bytes is 1 block, and 4096 < 20000 adds one more, so 2. Each path of 5 bytes
// adds 29 to dirsize.
TEST(DirweighAccountEntry, RegularFilesCountAllocatedBlocksAndSparseness) {
  Counters c;
  EntryStatus empty = entry(S_IFREG, 0, 0);
  account_entry(&c, 5, &empty, 4096);
  EXPECT_EQ(c.fullblocks, 0u);
  EntryStatus hole = entry(S_IFREG, 1 << 30, 0);  // nothing allocated
  account_entry(&c, 5, &hole, 4096);
  EXPECT_EQ(c.fullblocks, 1u);
  EntryStatus one = entry(S_IFREG, 100, 8);  // 4096 allocated bytes
  account_entry(&c, 5, &one, 1024);
  EXPECT_EQ(c.fullblocks, 1u + 4);
  EntryStatus odd = entry(S_IFREG, 1500, 3);  // 1536 allocated, 1.5 blocks of 1024
  account_entry(&c, 5, &odd, 1024);
  EXPECT_EQ(c.fullblocks, 1u + 4 + 2);
  EntryStatus partial = entry(S_IFREG, 20000, 8);  // allocated < size
  account_entry(&c, 5, &partial, 4096);
  EXPECT_EQ(c.fullblocks, 1u + 4 + 2 + 2);
  EXPECT_EQ(c.regular_files, 5u);
  EXPECT_EQ(c.isize, 5u * 256);
  EXPECT_EQ(c.dirsize, 5u * 29);
}

// Link blocks come from the target length, not from st_blocks. 75 bytes stays inline and adds 0.
// At 4096, 76 bytes rounds up to 1 block. At 64, 76 bytes is ceil(76/64) = 2, even though its 8
// sectors would be 64 blocks. At 4096, 5000 bytes is 2.
TEST(DirweighAccountEntry, SymbolicLinksPastSeventyFiveBytesTakeBlocks) {
  Counters c;
  EntryStatus l75 = entry(S_IFLNK, 75, 0);
  EntryStatus l76 = entry(S_IFLNK, 76, 8);
  EntryStatus l5000 = entry(S_IFLNK, 5000, 16);
  account_entry(&c, 3, &l75, 4096);
  EXPECT_EQ(c.fullblocks, 0u);
  account_entry(&c, 3, &l76, 4096);
  EXPECT_EQ(c.fullblocks, 1u);
  account_entry(&c, 3, &l76, 64);
  EXPECT_EQ(c.fullblocks, 3u);
  account_entry(&c, 3, &l5000, 4096);
  EXPECT_EQ(c.fullblocks, 5u);
  EXPECT_EQ(c.symbolic_links, 4u);
}

// FIFOs, character and block devices and sockets count only as special files. A mode with no type,
// an unknown type value, and an unreadable status each still cost an inode and 7 + 24 = 31
// directory bytes. They add no blocks despite their 999999 size and sectors, and they count as no
// type at all.
TEST(DirweighAccountEntry, SpecialFilesAndUnknownEntries) {
  Counters c;
  for (mode_t type : {S_IFIFO, S_IFCHR, S_IFBLK, S_IFSOCK}) {
    EntryStatus s = entry(type, 0, 0);
    account_entry(&c, 7, &s, 4096);
  }
  EXPECT_EQ(c.special_files, 4u);
  EntryStatus none = entry(0, 999999, 999999);       // no type at all
  EntryStatus odd = entry(0030000, 999999, 999999);  // a type value no file has
  account_entry(&c, 7, &none, 4096);
  account_entry(&c, 7, &odd, 4096);
  account_entry(&c, 7, nullptr, 4096);  // status unreadable
  EXPECT_EQ(c.isize, 7u * 256);
  EXPECT_EQ(c.dirsize, 7u * 31);
  EXPECT_EQ(c.fullblocks, 0u);
  EXPECT_EQ(c.regular_files + c.symbolic_links + c.directories, 0u);
  EXPECT_EQ(c.special_files, 4u);
}

// With block size 16, one combined division would differ from the sum of separate ones. The parts
// are 7936/16 = 496, 8191/16 = 511 (from 511.94), a bitmap share of 31/16 = 1, and a log of 100/16
// = 6. At 4096 the bitmap share 31/4096 truncates to 0.
TEST(DirweighEstimateBlocks, EachQuotientTruncatesOnItsOwn) {
  Counters c;
  c.isize = 256 * 31;  // 7936: 1 block of 4096 truncated, 31 entries
  c.dirsize = 8191;    // 1 block truncated
  c.fullblocks = 5;
  Options o = defaults();
  EXPECT_EQ(estimate_blocks(c, o), 1u + 5 + 1 + 137 + 0 + 1000);
  o.blocksize = 16;
  o.logsize = 100;  // 6.25 blocks
  EXPECT_EQ(estimate_blocks(c, o), 496u + 5 + 511 + 137 + 1 + 6);
}

// With no entries, only the overhead and the internal log remain. Once the log is external, its 10
// MiB adds nothing to the total, whatever its size.
TEST(DirweighEstimateBlocks, ExternalLogIsLeftOutAndEmptyWalkIsOverheadOnly) {
  Counters empty;
  Options o = defaults();
  EXPECT_EQ(estimate_blocks(empty, o), 137u + 1000);
  o.internal_log = 0;
  o.external_log = 1;
  o.logsize = 10 << 20;
  EXPECT_EQ(estimate_blocks(empty, o), 137u);
}

// At block size 1, a log of 2^64−1 blocks plus 137 overhead blocks would wrap past 64 bits. The
// result stops at the largest value instead.
TEST(DirweighEstimateBlocks, HugeLogSaturatesInsteadOfWrapping) {
  Counters c;
  Options o;
  o.blocksize = 1;
  o.internal_log = 1;
  o.logsize = 18446744073709551615u;  // what "-i -1" reads as
  EXPECT_EQ(estimate_blocks(c, o), 18446744073709551615u);
}

// At block size 4096, 256 blocks are exactly 2^20 bytes. 2^64−1 becomes 2^64 as a double, and 2^64
// / 2^20 = 2^44 = 17592186044416.
TEST(DirweighToMegabytes, ConvertsBothOperandsAsUnsigned) {
  EXPECT_EQ(to_megabytes(256, 4096), 1.0);
  EXPECT_EQ(to_megabytes(2560, 4096), 10.0);
  EXPECT_EQ(to_megabytes(18446744073709551615u, 1), 17592186044416.0);
}

}  // namespace
}  // namespace dirweigh
