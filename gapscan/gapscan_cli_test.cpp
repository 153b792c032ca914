// SPDX-License-Identifier: GPL-2.0-or-later
// End-to-end tests: the built gapscan on real images, its messages and exit
// statuses byte for byte, and as root the live map of a loop-mounted file system.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fs_image.hpp"
#include "image_helpers.hpp"
#include "run.hpp"

namespace {

using gapscan_test::make_image;

const char kUsage[] = "usage: gapscan [-c chunksize in kb] [-h] device_name\n";

using gapscan_test::kSampleReport;

class GapscanCli : public ::testing::Test {
 protected:
  tbtest::RunResult gapscan(const std::vector<std::string>& args,
                            std::optional<std::string> stdout_path = std::nullopt) {
    tbtest::RunSpec job;
    job.program = tbtest::bin("gapscan");
    job.argv0 = "gapscan";
    job.args = args;
    job.cwd = dir_.path();
    job.stdout_path = stdout_path;
    job.timeout_seconds = 30;  // a run that blocks fails instead of holding the suite
    return tbtest::run(job);
  }
  void make_sample() {
    ASSERT_EQ(make_image(dir_.file("fs.img"), "-t ext2 -b 4096", 512,
                         {"setb 1 511", "freeb 100", "freeb 102", "freeb 104", "freeb 192 48",
                          "freeb 300 200", "ssv free_blocks_count 251"}),
              "");
  }
  void expect_result(const tbtest::RunResult& r, const std::string& out, const std::string& err,
                     int status) {
    EXPECT_EQ(r.out, out);
    EXPECT_EQ(r.err, err);
    EXPECT_EQ(r.status, status);
  }
  tbtest::TempDir dir_;
};

TEST_F(GapscanCli, SampleReportByteForByte) {
  make_sample();
  expect_result(gapscan({"-c", "64", "fs.img"}), kSampleReport, "", 0);
  // Hexadecimal and octal notations of 64, and the last -c counts.
  expect_result(gapscan({"-c", "0x40", "fs.img"}), kSampleReport, "", 0);
  expect_result(gapscan({"-c", "3", "-c", "0100", "fs.img", "ignored"}), "",
                "gapscan: chunk size must be a power of 2.\n" + std::string(kUsage), 1);
  expect_result(gapscan({"-c", "8", "-c", "0100", "fs.img", "ignored"}), kSampleReport, "", 0);
}

TEST_F(GapscanCli, ChunkSizeZeroOrEmptyMeansNoChunkLines) {
  make_sample();
  std::string plain = gapscan({"fs.img"}).out;
  std::string without_chunks = kSampleReport;
  size_t from = without_chunks.find("\nChunksize");
  without_chunks.erase(from, without_chunks.find("\nMin.") - from);
  EXPECT_EQ(plain, without_chunks);
  expect_result(gapscan({"-c", "0", "fs.img"}), plain, "", 0);
  expect_result(gapscan({"-c", "", "fs.img"}), plain, "", 0);
}

TEST_F(GapscanCli, OptionErrors) {
  std::string usage = kUsage;
  expect_result(gapscan({"-h", "fs.img"}), "", usage, 1);
  expect_result(gapscan({"-x", "fs.img"}), "", "gapscan: invalid option -- 'x'\n" + usage, 1);
  expect_result(gapscan({"-c"}), "", "gapscan: option requires an argument -- 'c'\n" + usage, 1);
  expect_result(gapscan({"-c", "64k", "fs.img"}), "", "gapscan: bad chunk size '64k'\n" + usage, 1);
  expect_result(gapscan({"-c", "1.5", "fs.img"}), "", "gapscan: bad chunk size '1.5'\n" + usage, 1);
  expect_result(gapscan({"-c", "3", "fs.img"}), "",
                "gapscan: chunk size must be a power of 2.\n" + usage, 1);
  expect_result(gapscan({"-c", "18014398509481984", "fs.img"}), "",
                "gapscan: chunk size too large.\n" + usage, 1);
  expect_result(gapscan({}), "", "gapscan: missing device name.\n" + usage, 1);
  expect_result(gapscan({"-c", "64"}), "", "gapscan: missing device name.\n" + usage, 1);
}

TEST_F(GapscanCli, BadDevices) {
  expect_result(gapscan({"nonexistent"}), "",
                "nonexistent: No such file or directory while opening filesystem\n", 1);
  ASSERT_TRUE(tbtest::write_file(dir_.file("zeros"), std::string(1 << 20, '\0')));
  expect_result(gapscan({"zeros"}), "",
                "zeros: Bad magic number in super-block while opening filesystem\n", 1);
  make_sample();
  expect_result(gapscan({"-c", "2", "fs.img"}), "",
                "gapscan: chunksize must be greater than or equal to filesystem blocksize.\n", 1);
  // Refused before anything opens them: a FIFO without a writer would block.
  ASSERT_EQ(mkfifo(dir_.file("fifo").c_str(), 0600), 0);
  for (const std::string path : {"fifo", "/dev/zero", "."}) {
    expect_result(gapscan({path}), "",
                  path + ": Neither a block device nor an image file while opening filesystem\n",
                  1);
  }
}

TEST_F(GapscanCli, TruncatedImage) {
  // The superblock and group descriptors survive, the block bitmaps do not.
  ASSERT_EQ(make_image(dir_.file("cut.img"), "-t ext4 -b 4096 -O ^flex_bg", 100000), "");
  ASSERT_EQ(tbtest::sh("truncate -s 40k " + tbtest::shell_quote(dir_.file("cut.img"))).status, 0);
  tbtest::RunResult r = gapscan({"cut.img"});
  EXPECT_EQ(r.out, "Device: cut.img\nBlocksize: 4096 bytes\n");
  EXPECT_EQ(r.err, "cut.img: Can't read a block bitmap while reading block bitmap\n");
  EXPECT_EQ(r.status, 1);
}

TEST_F(GapscanCli, ChunkCountRoundsUp) {
  ASSERT_EQ(make_image(dir_.file("a.img"), "-t ext2 -b 4096", 1024), "");
  ASSERT_EQ(make_image(dir_.file("b.img"), "-t ext2 -b 4096", 1025), "");
  EXPECT_NE(gapscan({"-c", "64", "a.img"}).out.find("Total chunks: 64\n"), std::string::npos);
  EXPECT_NE(gapscan({"-c", "64", "b.img"}).out.find("Total chunks: 65\n"), std::string::npos);
}

TEST_F(GapscanCli, BitmapWithNoBlockInUseIsOneExtent) {
  // Zeroed bitmap blocks: one extent from the first data block to the last
  // block, the same on every run. The superblock's count stays mke2fs's.
  ASSERT_EQ(make_image(dir_.file("z.img"), "-t ext2 -b 1024", 4096), "");
  ASSERT_EQ(gapscan_test::zero_block_bitmaps(dir_.file("z.img")), "");
  const std::string report =
      "Device: z.img\nBlocksize: 1024 bytes\nTotal blocks: 4096\nFree blocks: 3806 (92.9%)\n\n"
      "Min. free extent: 4095 KB \nMax. free extent: 4095 KB\nAvg. free extent: 4095 KB\n"
      "Num. free extent: 1\n\nHISTOGRAM OF FREE EXTENT SIZES:\n"
      "Extent Size Range :  Free extents   Free Blocks  Percent\n"
      "    2M...    4M-  :             1          4095  107.59%\n";
  for (int i = 0; i < 3; ++i) expect_result(gapscan({"z.img"}), report, "", 0);
}

TEST_F(GapscanCli, FullOutputIsAFailure) {
  make_sample();
  expect_result(gapscan({"-c", "64", "fs.img"}, "/dev/full"), "",
                "gapscan: write error on standard output: No space left on device\n", 1);
}

// Extent lines of the kernel's live map and of the on-disk bitmap of the same
// file system agree; the live free total is the kernel's, not the superblock's.
TEST_F(GapscanCli, LiveMapAgreesWithBitmapAfterUnmount) {
  TBTEST_REQUIRE_ROOT();
  TBTEST_SKIP_UNDER_EMULATION("FS_IOC_GETFSMAP is not passed on to the kernel");
  std::string image = dir_.file("live.img");
  std::string mnt = dir_.file("mnt");
  ASSERT_EQ(make_image(image, "-t ext4 -b 4096", 100000), "");
  ASSERT_EQ(tbtest::sh("mkdir " + tbtest::shell_quote(mnt)).status, 0);
  tbtest::LoopDevice loop(image);
  ASSERT_NE(loop.device(), "") << loop.error();
  ASSERT_TRUE(loop.mount(mnt)) << loop.error();
  // Small files share group preallocations that exist only in memory: the
  // live map shows them in use, the bitmap free after unmount. Giving every
  // file its own preallocation, dropped when the file is closed, keeps the
  // two views of the same file system comparable.
  std::string knob = "/sys/fs/ext4/" + loop.device().substr(5) + "/mb_stream_req";
  ASSERT_TRUE(tbtest::write_file(knob, "0\n"));
  std::string q = tbtest::shell_quote(mnt);
  tbtest::RunResult made = tbtest::sh(
      "set -e; for i in $(seq 1 60); do dd if=/dev/zero of=" + q +
      "/f$i bs=4k count=$((i * 3)) status=none; done; sync; for i in $(seq 1 2 60); do rm " + q +
      "/f$i; done; sync");
  ASSERT_EQ(made.status, 0) << made.out << made.err;

  tbtest::RunResult live = gapscan({"-c", "64", loop.device()});
  EXPECT_EQ(live.err, "");
  EXPECT_EQ(live.status, 0);
  ASSERT_TRUE(loop.unmount()) << loop.error();
  EXPECT_EQ(gapscan({"-c", "64", loop.device()}).out, live.out);

  // The same extents as the free-block lists of dumpe2fs.
  std::vector<gapscan_test::FreeRun> runs = gapscan_test::dumpe2fs_free_runs(image);
  ASSERT_GT(runs.size(), 20u);
  uint64_t free_blocks = 0;
  for (const auto& r : runs) free_blocks += r.second - r.first;
  std::string expected = "Device: " + loop.device() + "\nBlocksize: 4096 bytes\n" +
                         gapscan_test::report_text(gapscan_test::stats_from_runs(runs, 65536, 4096),
                                                   {4096, 100000, free_blocks});
  EXPECT_EQ(live.out, expected);

  // A superblock that claims 7 free blocks shows on the bitmap walk only.
  ASSERT_EQ(tbtest::debugfs_write(image, {"ssv free_blocks_count 7"}).status, 0);
  EXPECT_NE(gapscan({"-c", "64", loop.device()}).out.find("\nFree blocks: 7 (0.0%)\n"),
            std::string::npos);
  ASSERT_TRUE(loop.mount(mnt, "ro")) << loop.error();
  tbtest::RunResult again = gapscan({"-c", "64", loop.device()});
  EXPECT_EQ(again.out, live.out);
  EXPECT_EQ(again.err, "");
}

// A mount point the caller cannot open: the live query is reported and the
// bitmap walk answers instead.
TEST_F(GapscanCli, UnopenableMountPointFallsBackToBitmap) {
  TBTEST_REQUIRE_ROOT();
  std::string image = dir_.file("fs.img");
  std::string mnt = dir_.file("mnt");
  ASSERT_EQ(make_image(image, "-t ext4 -b 4096", 20000), "");
  tbtest::RunResult bitmap = gapscan({"fs.img"});
  ASSERT_EQ(bitmap.status, 0);
  ASSERT_EQ(tbtest::sh("chmod 755 " + tbtest::shell_quote(dir_.path()) + " && mkdir " +
                       tbtest::shell_quote(mnt))
                .status,
            0);
  tbtest::LoopDevice loop(image);
  ASSERT_NE(loop.device(), "") << loop.error();
  ASSERT_TRUE(loop.mount(mnt)) << loop.error();
  // An unprivileged user may read the device (for this test only) but not
  // open the mount point, the file system's root directory.
  ASSERT_EQ(tbtest::run("chmod", {"700", mnt}).status, 0);
  struct ModeGuard {
    std::string dev, mode;
    ~ModeGuard() { tbtest::run("chmod", {mode, dev}); }
  } guard{loop.device(), tbtest::sh("stat -c %a " + loop.device()).out.substr(0, 3)};
  ASSERT_EQ(tbtest::run("chmod", {"o+r", loop.device()}).status, 0);
  tbtest::RunSpec job;
  job.program = "setpriv";
  job.args = {"--reuid=65534", "--regid=65534", "--clear-groups", tbtest::bin("gapscan"),
              loop.device()};
  tbtest::RunResult r = tbtest::run(job);
  EXPECT_EQ(r.err, mnt + ": Permission denied while opening mount point\n");
  EXPECT_EQ(r.out, "Device: " + loop.device() + bitmap.out.substr(bitmap.out.find('\n')));
  EXPECT_EQ(r.status, 0);
}

// Over every kind of file system mke2fs makes: the bitmap walk gives the
// free runs that dumpe2fs lists, and on the mounted file system, with files
// written and removed by the kernel, the live map gives the same report as
// the bitmap walk after unmount. A superblock that then claims 7 free blocks
// changes the bitmap walk's report only, which shows that the live map
// answered. Blocks larger than a page are checked on the bitmap only where
// the kernel cannot mount them.
TEST_F(GapscanCli, EveryFeatureLiveMapEqualsBitmap) {
  TBTEST_REQUIRE_ROOT();
  TBTEST_SKIP_UNDER_EMULATION("FS_IOC_GETFSMAP is not passed on to the kernel");
  const std::string mnt = dir_.file("mnt");
  ASSERT_EQ(mkdir(mnt.c_str(), 0755), 0);
  const std::string q = tbtest::shell_quote(mnt);
  const std::string churn =
      "set -e; for i in $(seq 1 30); do dd if=/dev/urandom of=" + q +
      "/f$i bs=1k count=$((i * 13)) status=none; done; sync; for i in $(seq 1 2 30); do rm " + q +
      "/f$i; done; sync";
  int n = 0;
  for (const tbtest::FeatureImage& row : tbtest::feature_images()) {
    SCOPED_TRACE(row.name);
    const std::string image = dir_.file("f" + std::to_string(n++) + ".img");
    ASSERT_EQ(tbtest::make_feature_image(row, image), "");
    const unsigned blocksize = std::stoul(gapscan_test::dumpe2fs_field(image, "Block size"));
    const std::string cluster = gapscan_test::dumpe2fs_field(image, "Cluster size");
    const uint64_t cluster_blocks = cluster.empty() ? 1 : std::stoul(cluster) / blocksize;
    auto expect_dumpe2fs_runs = [&](const std::string& device, const tbtest::RunResult& r) {
      std::vector<gapscan_test::FreeRun> runs =
          gapscan_test::dumpe2fs_free_runs(image, cluster_blocks);
      const uint64_t free_blocks = std::stoull(gapscan_test::dumpe2fs_field(image, "Free blocks"));
      const uint64_t blocks = std::stoull(gapscan_test::dumpe2fs_field(image, "Block count"));
      EXPECT_EQ(r.out,
                "Device: " + device + "\nBlocksize: " + std::to_string(blocksize) + " bytes\n" +
                    gapscan_test::report_text(gapscan_test::stats_from_runs(runs, 65536, blocksize),
                                              {blocksize, blocks, free_blocks}));
    };

    tbtest::LoopDevice loop(image);
    ASSERT_NE(loop.device(), "") << loop.error();
    if (!loop.mount(mnt)) {
      // The kernel mounts no block larger than a page here.
      ASSERT_GT(blocksize, static_cast<unsigned>(sysconf(_SC_PAGESIZE))) << loop.error();
      tbtest::RunResult bitmap = gapscan({"-c", "64", loop.device()});
      EXPECT_EQ(bitmap.err, "");
      expect_dumpe2fs_runs(loop.device(), bitmap);
      continue;
    }
    // Group preallocations live in memory only (see above): one per file.
    ASSERT_TRUE(
        tbtest::write_file("/sys/fs/ext4/" + loop.device().substr(5) + "/mb_stream_req", "0\n"));
    tbtest::RunResult made = tbtest::sh(churn);
    ASSERT_EQ(made.status, 0) << made.out << made.err;
    tbtest::RunResult live = gapscan({"-c", "64", loop.device()});
    EXPECT_EQ(live.err, "");
    EXPECT_EQ(live.status, 0);
    ASSERT_TRUE(loop.unmount()) << loop.error();
    tbtest::RunResult bitmap = gapscan({"-c", "64", loop.device()});
    EXPECT_EQ(bitmap.err, "");
    EXPECT_EQ(bitmap.out, live.out);
    expect_dumpe2fs_runs(loop.device(), bitmap);

    ASSERT_EQ(tbtest::debugfs_write(image, {"ssv free_blocks_count 7"}).status, 0);
    EXPECT_NE(gapscan({"-c", "64", loop.device()}).out.find("\nFree blocks: 7 ("),
              std::string::npos);
    ASSERT_TRUE(loop.mount(mnt, "ro")) << loop.error();
    tbtest::RunResult again = gapscan({"-c", "64", loop.device()});
    EXPECT_EQ(again.err, "");
    EXPECT_EQ(again.out, live.out);
  }
}

}  // namespace
