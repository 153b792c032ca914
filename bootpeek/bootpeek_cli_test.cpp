// SPDX-License-Identifier: GPL-2.0-or-later
// End-to-end tests of bootpeek: the built binary on real ext2/3/4 images,
// loop devices found by LABEL= and UUID=, and the installed German catalogue.
// Standard output, standard error and the exit status are compared exactly.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "fs_image.hpp"
#include "run.hpp"
#include "test_images.hpp"

namespace {

using bootpeek_test::EtcShape;
using bootpeek_test::make_image;
using tbtest::RunResult;
using tbtest::TempDir;

// The kinds of image every fstab text is read from.
struct ImageKind {
  const char* name;
  const char* fs_type;
  const char* options;  // for mke2fs
};
const ImageKind kImageKinds[] = {
    {"ext2", "ext2", ""},
    {"ext3", "ext3", ""},
    {"ext4", "ext4", ""},
    // Clusters of several blocks: 16 with 4 KiB blocks, 16 with 1 KiB blocks.
    {"bigalloc-4k", "ext4", "-b 4096 -O bigalloc -C 65536"},
    {"bigalloc-1k", "ext4", "-b 1024 -O bigalloc -C 16384"},
};

// Runs bootpeek as "bootpeek" in the C locale, so that the texts of the C
// library and of getopt are the English ones whatever the environment says.
RunResult bootpeek(const std::vector<std::string>& args, std::vector<std::string> env = {}) {
  tbtest::RunSpec job;
  job.timeout_seconds = 30;  // a run that blocks fails instead of holding the suite
  job.program = tbtest::bin("bootpeek");
  job.argv0 = "bootpeek";
  job.args = args;
  job.extra_env = {"LC_ALL=C", "LANGUAGE="};
  job.extra_env.insert(job.extra_env.end(), env.begin(), env.end());
  return tbtest::run(job);
}

// Compares everything a run showed.
void expect_run(const RunResult& r, const std::string& out, const std::string& err, int status) {
  EXPECT_EQ(r.out, out);
  EXPECT_EQ(r.err, err);
  EXPECT_EQ(r.status, status);
}

// `bootpeek -r` on an image of each kind holding `fstab`.
void expect_types(const std::string& fstab, const std::string& out) {
  TempDir dir;
  for (const ImageKind& kind : kImageKinds) {
    SCOPED_TRACE(kind.name);
    expect_run(bootpeek({"-r", make_image(dir, kind.name, kind.fs_type, fstab, EtcShape::kFstabFile,
                                          kind.options)}),
               out, "", 0);
  }
}

template <std::size_t N>
std::string bytes(const char (&literal)[N]) {
  return std::string(literal, N - 1);
}

TEST(BootpeekFstab, CommentsTabsSpacesAndCrLfLineEnds) {
  expect_types(
      "# /etc/fstab: static file system information.\r\n"
      "#<device>\t<mount point>\t<type>\r\n"
      "\r\n"
      "proc   /proc   proc   defaults   0   0\r\n"
      "LABEL=root\t/\t\text4   errors=remount-ro\t0 1\r\n"
      "/dev/sdb1 /#home ext4 defaults 0 2\r\n"
      "/dev/sdc1  /srv  xfs#,/ / /\r\n",
      "ext4\n");
  // CR LF after the type: the CR only ends the last field.
  expect_types("UUID=0ff1 / ext3\r\n", "ext3\n");
}

TEST(BootpeekFstab, EscapesInMountPointAndType) {
  expect_types(
      "/dev/a /\\040 ext2\n"           // slash and a space: no root
      "/dev/b \\057 my\\040fs\n"       // \057 is a slash
      "/dev/c / a\\tb\\nc\\\\d\n"      // tab, newline, backslash
      "/dev/d / x\\18y\\9\\043z\\\n",  // 8 and 9 as digits, "#" by number, lone backslash
      bytes("my fs\n"
            "a\tb\nc\\d\n"
            "x\x10y\x09#z\n"));
}

TEST(BootpeekFstab, EveryRootLineInFileOrderAndNoneWithoutOne) {
  expect_types("/dev/a / ext4 defaults 0 1\n/dev/b /home ext3\n/dev/c / ext2\n", "ext4\next2\n");
  expect_types("/dev/a /home ext4\nproc /proc proc\n", "");
  expect_types("", "");
}

TEST(BootpeekFstab, NulBytesAreSkippedAndTypeListsPrintNothing) {
  expect_types(bytes("/dev/a / ext2\n\0\0/dev/b / ext3\0trailing / junk\n"), "ext2\next3\njunk\n");
  expect_types("/dev/a / ext4,ext3\n/dev/b / ext2\n", "ext2\n");
}

TEST(BootpeekFstab, SmallFileKeptInsideTheInode) {
  TempDir dir;
  const std::string image =
      make_image(dir, "inline", "ext4", "/dev/a / ext4\n", EtcShape::kFstabFile, "-O inline_data");
  ASSERT_NE(tbtest::debugfs_read(image, "features").out.find("inline_data"), std::string::npos);
  expect_run(bootpeek({"-r", image}), "ext4\n", "", 0);
}

TEST(BootpeekFstab, SizeCapIs65536Bytes) {
  TempDir dir;
  const std::string root = "/dev/a / ext4\n";
  const std::string filler = "#" + std::string(65536 - root.size() - 2, 'x') + "\n";
  ASSERT_EQ((filler + root).size(), 65536u);
  expect_run(bootpeek({"-r", make_image(dir, "exact", "ext4", filler + root)}), "ext4\n", "", 0);
  expect_run(bootpeek({"-r", make_image(dir, "over", "ext4", "#" + filler + root)}), "",
             "bootpeek: File too large couldn't open /etc/fstab\n", 1);
}

TEST(BootpeekFstab, MissingOrUnreadableFstab) {
  TempDir dir;
  expect_run(bootpeek({"-r", make_image(dir, "none", "ext2", "", EtcShape::kNoFstab)}), "",
             "bootpeek: File not found by ext2_lookup couldn't open /etc/fstab\n", 1);
  expect_run(bootpeek({"-r", make_image(dir, "dir", "ext3", "", EtcShape::kFstabDirectory)}), "",
             "bootpeek: Is a directory couldn't open /etc/fstab\n", 1);
  expect_run(bootpeek({"-r", make_image(dir, "etc", "ext4", "x", EtcShape::kEtcIsFile)}), "",
             "bootpeek: Ext2 inode is not a directory couldn't open /etc/fstab\n", 1);
  // A link is followed to the file it names; its target text is not read as blocks.
  expect_run(
      bootpeek({"-r", make_image(dir, "link", "ext4", "/dev/a / ext4\n", EtcShape::kFstabSymlink)}),
      "ext4\n", "", 0);

  // Images changed by hand, without checksums, as a hostile guest changes them.
  const std::string by_hand = "-b 1024 -O ^metadata_csum";
  // The inline data of /etc/fstab said to go on in an attribute inode of
  // 65000 bytes, far more than the buffer the library would copy it into.
  const std::string attribute = bootpeek_test::filler_file(dir, "attribute", 65000);
  const std::string inline_ea =
      make_image(dir, "inline-ea", "ext4", "/dev/a / ext4\n", EtcShape::kFstabFile,
                 by_hand + " -O inline_data,ea_inode",
                 {"write " + attribute + " attribute", "sif attribute flags 0x280000"});
  bootpeek_test::point_inline_data_at(inline_ea, "/etc/fstab", "/attribute");
  expect_run(bootpeek({"-r", inline_ea}), "",
             "bootpeek: Inode is corrupted couldn't open /etc/fstab\n", 1);
  // The root directory, and /etc, of one block each, whose extents map 57
  // million blocks beyond that onto a run of 2048 empty directory blocks:
  // only the first block counts, so the answer comes at once, not after
  // minutes (the run's timeout would end such a wait as a failure).
  const unsigned run = 2048;
  const std::string pad = bootpeek_test::filler_file(dir, "pad", (run + 340) * 1024);
  for (const char* path : {"/", "/etc"}) {
    SCOPED_TRACE(path);
    const std::string image =
        make_image(dir, std::string("wide") + (path + 1), "ext4", "/dev/a / ext4\n",
                   EtcShape::kFstabFile, by_hand + ",^has_journal", {"write " + pad + " pad"});
    bootpeek_test::map_far_beyond_size(image, path, "/pad", run);
    expect_run(bootpeek({"-r", image}), "",
               "bootpeek: File not found by ext2_lookup couldn't open /etc/fstab\n", 1);
  }
}

TEST(BootpeekFstab, SymbolicLinksAreFollowedInsideTheImage) {
  // The fstab moves to /real/fstab; links made with debugfs lead to it.
  const std::vector<std::string> move = {"mkdir real", "ln etc/fstab real/fstab",
                                         "unlink etc/fstab"};
  std::vector<std::string> chain8 = {"symlink etc/fstab /etc/l1"};
  for (int i = 1; i < 7; ++i)
    chain8.push_back("symlink etc/l" + std::to_string(i) + " l" + std::to_string(i + 1));
  std::vector<std::string> chain9 = chain8;
  chain8.push_back("symlink etc/l7 /real/fstab");  // fstab, l1 ... l7: 8 links
  chain9.push_back("symlink etc/l7 l8");
  chain9.push_back("symlink etc/l8 ../real/fstab");
  const std::string loop =
      "bootpeek: Too many symbolic links encountered. couldn't open /etc/fstab\n";
  const std::string dangling = "bootpeek: Dangling symbolic link couldn't open /etc/fstab\n";
  const std::string corrupted = "bootpeek: Inode is corrupted couldn't open /etc/fstab\n";
  const std::string long_target = "/real/./../real/./../real/./../real/./../real/./../real/fstab";
  // /real/a leads back to /real: a path through it n times meets n + 1 links
  // in all, none inside another.
  auto through_a = [](int n) {
    std::string path = "/real";
    for (int i = 0; i < n; ++i) path += "/a";
    return std::vector<std::string>{"symlink real/a .", "symlink etc/fstab " + path + "/fstab"};
  };
  struct Case {
    const char* fs_type;
    std::vector<std::string> links;
    std::string out, err;
    const char* mke2fs_options = "";
  };
  const Case cases[] = {
      {"ext4", {"symlink etc/fstab /real/fstab"}, "ext4\n", ""},
      {"ext2", {"symlink etc/fstab ../real/fstab"}, "ext4\n", ""},
      {"ext3", {"symlink etc/fstab ../../../../real/fstab"}, "ext4\n", ""},  // ".." stops at root
      {"ext4", {"rmdir etc", "symlink etc real"}, "ext4\n", ""},             // /etc itself a link
      {"ext2",
       {"symlink etc/fstab /real/./../real/./../real/./../real/./../real/./../real/fstab"},
       "ext4\n",
       ""},  // too long to live in the inode
      {"ext4", chain8, "ext4\n", ""},
      {"ext4", chain9, "", loop},
      {"ext4", {"symlink etc/fstab fstab"}, "", loop},
      {"ext4", {"symlink etc/fstab /etc/a", "symlink etc/a /etc/fstab"}, "", loop},
      {"ext4", {"symlink etc/fstab /real/nothing"}, "", dangling},
      {"ext4", {"rmdir etc", "symlink etc /nowhere"}, "", dangling},
      {"ext4",
       {"symlink etc/fstab /real"},
       "",
       "bootpeek: Is a directory couldn't open /etc/fstab\n"},
      // A link whose length claims more than its block, or less than the
      // inline data that holds it, is not followed: both overrun a buffer.
      {"ext4",
       {"symlink etc/fstab " + long_target, "sif etc/fstab size 0x7fffffff"},
       "",
       corrupted},
      {"ext2", {"rmdir etc", "symlink etc real", "sif etc size 4096"}, "", corrupted},
      {"ext4",
       {"symlink etc/fstab " + long_target, "sif etc/fstab size 60"},
       "",
       corrupted,
       "-O inline_data"},
      {"ext4",
       {"symlink etc/fstab /etc/a", "symlink etc/a " + long_target},
       "ext4\n",
       "",
       "-O inline_data"},
      {"ext4", through_a(63), "ext4\n", ""},  // 64 links in all
      {"ext4", through_a(64), "", loop},
  };
  TempDir dir;
  int n = 0;
  for (const Case& c : cases) {
    std::vector<std::string> commands = move;
    commands.insert(commands.end(), c.links.begin(), c.links.end());
    SCOPED_TRACE(c.links.back());
    const std::string image =
        make_image(dir, "l" + std::to_string(n++), c.fs_type, "/dev/a / ext4\n",
                   EtcShape::kFstabFile, c.mke2fs_options, commands);
    expect_run(bootpeek({"-r", image}), c.out, c.err, c.err.empty() ? 0 : 1);
  }
}

TEST(BootpeekDevice, CheckOnlyWithoutR) {
  TempDir dir;
  const std::string image = make_image(dir, "ok", "ext4", "/dev/a / ext4\n");
  expect_run(bootpeek({image}), "", "", 0);
  for (const ImageKind& kind : kImageKinds) {
    SCOPED_TRACE(kind.name);
    expect_run(
        bootpeek({make_image(dir, kind.name, kind.fs_type, "", EtcShape::kNoFstab, kind.options)}),
        "", "", 0);
  }
  ASSERT_TRUE(tbtest::write_file(dir.file("plain"), std::string(1 << 20, 'z')));
  expect_run(bootpeek({dir.file("plain")}), "", "", 1);
  expect_run(bootpeek({"-r", dir.file("plain")}), "", "", 1);
  expect_run(bootpeek({"-r", dir.file("does-not-exist")}), "", "", 1);
  // No /etc/fstab is of no concern without -r.
  expect_run(bootpeek({make_image(dir, "bare", "ext2", "", EtcShape::kNoFstab)}), "", "", 0);
}

TEST(BootpeekDevice, RefusesWhatHoldsNoFileSystemWithoutBlocking) {
  TempDir dir;
  // A FIFO without a writer would hold the open, a terminal or /dev/zero the
  // reads; none of them is opened.
  ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
  ASSERT_EQ(symlink("fifo", dir.file("to-fifo").c_str()), 0);
  int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", dir.file("socket").c_str());
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  close(sock);
  for (const std::string& path : {dir.file("fifo"), dir.file("to-fifo"), dir.file("socket"),
                                  std::string("/dev/zero"), dir.path()}) {
    const std::string err =
        "bootpeek: '" + path + "' is neither a block device nor an image file\n";
    expect_run(bootpeek({"-r", path}), "", err, 1);
    expect_run(bootpeek({path}), "", err, 1);
  }
}

TEST(BootpeekDevice, UnresolvableTag) {
  expect_run(bootpeek({"-r", "LABEL=no-such-label-bp"}), "",
             "bootpeek: Unable to resolve 'LABEL=no-such-label-bp'\n", 1);
}

TEST(BootpeekDevice, LabelAndUuidOfALoopDevice) {
  TBTEST_REQUIRE_ROOT();
  TempDir dir;
  std::optional<std::string> uuid = tbtest::read_file("/proc/sys/kernel/random/uuid");
  ASSERT_TRUE(uuid.has_value());
  uuid->pop_back();  // newline
  // A label no other device of this machine carries.
  const std::string label = "bp" + uuid->substr(0, 8);
  const std::string image =
      make_image(dir, "tagged", "ext3", "LABEL=" + label + " / ext3 defaults 0 1\n",
                 EtcShape::kFstabFile, "-L " + label + " -U " + *uuid);
  tbtest::LoopDevice loop(image);
  ASSERT_FALSE(loop.device().empty()) << loop.error();
  expect_run(bootpeek({"-r", "LABEL=" + label}), "ext3\n", "", 0);
  expect_run(bootpeek({"-r", "UUID=" + *uuid}), "ext3\n", "", 0);
  expect_run(bootpeek({"-r", loop.device()}), "ext3\n", "", 0);
  expect_run(bootpeek({"UUID=" + *uuid}), "", "", 0);
}

TEST(BootpeekOptions, VersionUsageAndOperands) {
  TempDir dir;
  const std::string image = make_image(dir, "v", "ext4", "/dev/a / ext4\n");
  const std::string version = "bootpeek 1.45.3 (14-Jul-2019)\n";
  const std::string usage = "Usage: bootpeek -r device\n";
  expect_run(bootpeek({"-v"}), version, usage, 1);
  expect_run(bootpeek({"-v", image}), version, "", 0);
  expect_run(bootpeek({"-v", "-r", "-v", image}), version + version + "ext4\n", "", 0);
  expect_run(bootpeek({"-rr", image}), "ext4\n", "", 0);
  expect_run(bootpeek({}), "", usage, 1);
  expect_run(bootpeek({"-r", image, image}), "", usage, 1);
  expect_run(bootpeek({"-x", image}), "", "bootpeek: invalid option -- 'x'\n" + usage, 1);
}

TEST(BootpeekOptions, TestIoVariablesChooseTheTestIoLayer) {
  TempDir dir;
  const std::string image = make_image(dir, "io", "ext4", "/dev/a / ext4\n");
  // Present but empty still counts; with no trace flags the layer is silent.
  expect_run(bootpeek({"-r", image}, {"TEST_IO_FLAGS="}), "ext4\n", "", 0);
  expect_run(bootpeek({"-r", image}, {"TEST_IO_BLOCK="}), "ext4\n", "", 0);
  // With trace flags the test layer reports its block reads: it is in use.
  RunResult traced = bootpeek({"-r", image}, {"TEST_IO_FLAGS=0xffff"});
  EXPECT_EQ(traced.out, "ext4\n");
  EXPECT_EQ(traced.status, 0);
  EXPECT_NE(traced.err.find("Test_io: read_blk"), std::string::npos) << traced.err;
}

TEST(BootpeekOutput, WriteFailureIsAFailure) {
  TempDir dir;
  tbtest::RunSpec job;
  job.program = tbtest::bin("bootpeek");
  job.argv0 = "bootpeek";
  job.args = {"-r", make_image(dir, "full", "ext2", "/dev/a / ext2\n")};
  job.extra_env = {"LC_ALL=C"};
  job.stdout_path = "/dev/full";
  RunResult r = tbtest::run(job);
  EXPECT_EQ(r.err, "bootpeek: No space left on device while writing standard output\n");
  EXPECT_EQ(r.status, 1);
}

TEST(BootpeekCatalogue, GermanTranslatesEveryMessageOfTheTemplate) {
  const std::string pot = std::string(TOOLBOX_BUILD_DIR) + "/bootpeek/kavrel.pot";
  RunResult r = tbtest::run("msgcmp", {tbtest::source_path("bootpeek/po/de.po"), pot});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
}

// Installs bootpeek with cmake --install into a scratch prefix, then, in a
// private mount namespace, puts the installed catalogues over
// /usr/share/locale and runs the installed program in a German locale made
// with localedef.
TEST(BootpeekCatalogue, InstalledGermanCatalogueIsUsed) {
  TBTEST_REQUIRE_ROOT();
  TBTEST_SKIP_UNDER_EMULATION("the locale made here is for the build machine's C library");
  TempDir dir;
  const std::string prefix = dir.file("usr");
  RunResult install = tbtest::run(
      "cmake", {"--install", std::string(TOOLBOX_BUILD_DIR) + "/bootpeek", "--prefix", prefix});
  ASSERT_EQ(install.status, 0) << install.out << install.err;
  for (const char* installed : {"/sbin/bootpeek", "/share/man/man8/bootpeek.8.gz",
                                "/share/locale/de/LC_MESSAGES/kavrel.mo"})
    EXPECT_TRUE(tbtest::read_file(prefix + installed).has_value()) << installed;

  const std::string locales = dir.file("locales");
  RunResult def =
      tbtest::sh("mkdir -p " + tbtest::shell_quote(locales) + " && localedef -i de_DE -f UTF-8 " +
                 tbtest::shell_quote(locales + "/de_DE.UTF-8") + " 2>&1");
  ASSERT_EQ(def.status, 0) << def.out;
  const std::string image = make_image(dir, "de", "ext4", "", EtcShape::kNoFstab);

  // Each run's standard error goes to its own file; the namespace, and with it
  // the bind mount, ends with the shell.
  const std::string q_prog = tbtest::shell_quote(prefix + "/sbin/bootpeek");
  const std::string german = "LOCPATH=" + tbtest::shell_quote(locales) + " LC_ALL=de_DE.UTF-8 ";
  const std::string script =
      "set -u; unset LANGUAGE; mount --bind " + tbtest::shell_quote(prefix + "/share/locale") +
      " /usr/share/locale || exit 99\n" + "cd " + tbtest::shell_quote(dir.path()) + "\n" + german +
      q_prog + " -r LABEL=no-such-label-bp 2>resolve.err; echo $? >resolve.st\n" + german + q_prog +
      " 2>usage.err; echo $? >usage.st\n" + german + q_prog + " -r " + tbtest::shell_quote(image) +
      " 2>fstab.err; echo $? >fstab.st\n" + "LC_ALL=C " + q_prog + " 2>english.err\n";
  RunResult ns =
      tbtest::run("unshare", {"--mount", "--propagation", "private", "sh", "-c", script});
  ASSERT_EQ(ns.status, 1) << ns.out << ns.err;  // the last run's usage status

  auto text = [&](const std::string& name) {
    return tbtest::read_file(dir.file(name)).value_or("?");
  };
  EXPECT_EQ(text("resolve.err"),
            "bootpeek: »LABEL=no-such-label-bp« kann nicht aufgelöst werden\n");
  EXPECT_EQ(text("resolve.st"), "1\n");
  EXPECT_EQ(text("usage.err"), "Aufruf: bootpeek -r Gerät\n");
  EXPECT_EQ(text("usage.st"), "1\n");
  // com_err looks the library's own texts up in the same catalogue.
  EXPECT_EQ(text("fstab.err"),
            "bootpeek: Datei von ext2_lookup nicht gefunden couldn't open /etc/fstab\n");
  EXPECT_EQ(text("fstab.st"), "1\n");
  EXPECT_EQ(text("english.err"), "Usage: bootpeek -r device\n");
}

// Every kind of file system mke2fs makes, each with its /etc/fstab: bigalloc
// with several cluster sizes, the fstab kept in the inode, attribute inodes,
// meta_bg, 64 KiB blocks, block maps, an unreplayed journal and the rest.
TEST(BootpeekFeatures, EveryFeatureGivesTheRootType) {
  TempDir dir;
  int n = 0;
  for (const tbtest::FeatureImage& row : tbtest::feature_images()) {
    SCOPED_TRACE(row.name);
    const std::string image = dir.file("f" + std::to_string(n++) + ".img");
    ASSERT_EQ(tbtest::make_feature_image(row, image), "");
    expect_run(bootpeek({"-r", image}), row.fs_type + "\n", "", 0);
    expect_run(bootpeek({image}), "", "", 0);
  }
}

}  // namespace
