// SPDX-License-Identifier: GPL-2.0-or-later
// End-to-end tests that need root: a tree read by an unprivileged user, a
// file system mounted inside the tree, a damaged one, the walkers counted in
// a cgroup, and the German message catalogue put in place in a private
// mount namespace.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "cgroup.hpp"
#include "cgroup_limits.hpp"
#include "run.hpp"
#include "test_tree.hpp"
#include "walk.hpp"

namespace {

using namespace dwtest;
using tbtest::RunResult;
using tbtest::RunSpec;

// The user nobody: owns nothing, so root's private directories stay shut.
constexpr const char* kNobody = "65534";

// Copies the program where an unprivileged user can run it.
std::string copy_program(const tbtest::TempDir& tmp) {
  std::string copy = tbtest::program_copy("dirweigh", tmp.path());
  EXPECT_NE(copy, "");
  return copy;
}

TEST(DirweighRoot, UnreadableEntriesAsAnUnprivilegedUser) {
  TBTEST_REQUIRE_ROOT();
  tbtest::TempDir tmp;
  ASSERT_EQ(chmod(tmp.path().c_str(), 0755), 0);
  std::string prog = copy_program(tmp);
  // locked: nobody may neither list nor enter it. listonly: nobody may list
  // the names but not reach the entries, so their status cannot be read.
  const std::string top = tmp.file("top");
  make_dir(top);
  make_dir(top + "/locked");
  make_file(top + "/locked/secret", 50000);
  make_dir(top + "/locked/inner");
  make_dir(top + "/listonly");
  make_file(top + "/listonly/data", 90000);
  make_dir(top + "/listonly/sub");
  make_link(std::string(200, 'z'), top + "/listonly/longlink");
  make_dir(top + "/open");
  make_file(top + "/open/file", 9000);
  ASSERT_EQ(chmod((top + "/locked").c_str(), 0700), 0);
  ASSERT_EQ(chmod((top + "/listonly").c_str(), 0744), 0);

  Tally expect{4096};
  for (const char* p : {"top", "top/locked", "top/listonly", "top/open", "top/open/file"}) {
    expect.add(tmp.path(), p);
  }
  for (const char* p : {"top/listonly/data", "top/listonly/sub", "top/listonly/longlink"}) {
    expect.add_status(p, nullptr);
  }

  RunSpec job;
  job.program = "setpriv";
  job.args = {"--reuid", kNobody, "--regid", kNobody, "--clear-groups", prog, "-d", "-v", "top"};
  job.cwd = tmp.path();
  job.extra_env = {"LC_ALL=C"};
  RunResult r = tbtest::run(job);
  EXPECT_EQ(r.out, kHeader + expect.counters() + expect.row("top", 4096000, true));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);

  // A starting directory that cannot be read counts as one directory.
  Tally alone{4096};
  alone.add(tmp.path(), "top/locked");
  job.args = {"--reuid", kNobody, "--regid", kNobody, "--clear-groups", prog, "-d", "top/locked"};
  r = tbtest::run(job);
  EXPECT_EQ(r.out, alone.counters() + format("top/locked will take about %.1f megabytes\n",
                                             double(alone.blocks(4096000)) * 4096 / 1048576));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

// File systems inside a walked tree, mounted afresh for each case: the walk
// leaves out a directory on which another file system is mounted, with all
// below it, and counts everything else, whatever device its entries show.
TEST(DirweighRoot, FileSystemsInsideTheTree) {
  TBTEST_REQUIRE_ROOT();
  tbtest::TempDir tmp;
  ASSERT_EQ(chmod(tmp.path().c_str(), 0755), 0);
  const std::vector<std::string> mixed = make_mixed_tree(tmp.path());
  make_dir(tmp.file("t/mnt"));
  // t/sub seen a second time through a bind mount on t/mnt.
  std::vector<std::string> bound = mixed;
  bound.push_back("t/mnt");
  for (const auto& p : mixed) {
    if (p.rfind("t/sub/", 0) == 0) bound.push_back("t/mnt/" + p.substr(6));
  }

  // The lower layer of an overlay, on disk; its upper layer goes on a tmpfs.
  for (const char* dir : {"low", "low/sub", "low/mnt", "ovl"}) make_dir(tmp.file(dir));
  make_file(tmp.file("low/small"), 100);
  make_file(tmp.file("low/big"), 50000);
  make_file(tmp.file("low/sub/inner"), 9000);
  make_link(std::string(100, 'k'), tmp.file("low/link"));
  const std::vector<std::string> overlaid = {
      "ovl",      "ovl/small", "ovl/big",       "ovl/sub",   "ovl/sub/inner",
      "ovl/link", "ovl/new",   "ovl/sub/upper", "ovl/fresh", "ovl/fresh/f"};

  // Two layers of a read-only overlay whose mounter may not read x in the
  // lower one: x opens (through the upper) but cannot be listed, as
  // /proc/PID/map_files of a process the caller may not trace.
  for (const char* dir : {"top", "top/x", "bottom", "bottom/x", "bottom/x/deeper", "ro"}) {
    make_dir(tmp.file(dir));
  }
  make_file(tmp.file("top/a"), 7000);
  make_file(tmp.file("bottom/x/secret"), 5000);
  ASSERT_EQ(chown(tmp.file("bottom/x").c_str(), 65534, 65534), 0);
  ASSERT_EQ(chmod(tmp.file("bottom/x").c_str(), 0700), 0);
  const std::vector<std::string> unlistable = {"ro", "ro/a", "ro/x"};
  const std::vector<std::string> unlistable_start = {"ro/x"};
  const std::string unlistable_setup =
      "setpriv --inh-caps=-dac_override,-dac_read_search "
      "--bounding-set=-dac_override,-dac_read_search "
      "mount -t overlay none -o lowerdir=top:bottom ro\n";

  struct Case {
    const char* what;
    std::string setup;  // shell commands, run in the temporary directory
    const char* operand;
    const std::vector<std::string>* counted;  // every entry the walk counts
  };
  const Case kCases[] = {
      {"another file system mounted inside",
       "mount -t tmpfs none t/mnt\nmkdir t/mnt/a\nhead -c 100000 /dev/zero >t/mnt/a/f\n", "t",
       &mixed},
      {"a bind mount of the same file system", "mount --bind t/sub t/mnt\n", "t", &bound},
      // Without xino the overlay shows its files with the devices of their
      // layers, its directories with its own.
      {"an overlay of a disk and a tmpfs",
       "mkdir up\nmount -t tmpfs none up\nmkdir up/u up/w\n"
       "mount -t overlay none -o lowerdir=low,upperdir=up/u,workdir=up/w,xino=off ovl\n"
       "head -c 3000 /dev/zero >ovl/new\nhead -c 20000 /dev/zero >ovl/sub/upper\n"
       "mkdir ovl/fresh\nhead -c 5000 /dev/zero >ovl/fresh/f\n"
       "mount -t tmpfs none ovl/mnt\nhead -c 100000 /dev/zero >ovl/mnt/f\n",
       "ovl", &overlaid},
      {"a directory that opens but cannot be listed", unlistable_setup, "ro", &unlistable},
      {"a starting directory that opens but cannot be listed", unlistable_setup, "ro/x",
       &unlistable_start},
  };
  for (const Case& c : kCases) {
    with_private_mounts([&] {
      RunResult set_up =
          tbtest::sh("set -e\ncd " + tbtest::shell_quote(tmp.path()) + "\n" + c.setup);
      ASSERT_EQ(set_up.status, 0) << c.what << ": " << set_up.err;
      Tally expect{4096};
      for (const auto& p : *c.counted) expect.add(tmp.path(), p);
      RunSpec job;
      job.program = tbtest::bin("dirweigh");
      job.args = {"-d", "-v", c.operand};
      job.cwd = tmp.path();
      job.extra_env = {"LC_ALL=C"};
      RunResult r = tbtest::run(job);
      EXPECT_EQ(r.out, kHeader + expect.counters() + expect.row(c.operand, 4096000, true))
          << c.what;
      EXPECT_EQ(r.err, "") << c.what;
      EXPECT_EQ(r.status, 0) << c.what;
    });
  }
}

TEST(DirweighRoot, DamagedDirectoryIsReported) {
  TBTEST_REQUIRE_ROOT();
  tbtest::TempDir tmp;
  make_damaged_image(tmp.file("damaged.img"));
  make_dir(tmp.file("c"));
  const std::string script =
      "mount -o ro,errors=continue damaged.img c || exit 99\n"
      "exec \"$@\"\n";
  RunSpec job;
  job.program = "unshare";
  job.args = {"--mount", "--propagation",         "private", "sh", "-c", script,
              "sh",      tbtest::bin("dirweigh"), "c/t"};
  job.cwd = tmp.path();
  job.extra_env = {"LC_ALL=C"};
  RunResult r = tbtest::run(job);
  EXPECT_EQ(r.err, "dirweigh: cannot walk c/t: Structure needs cleaning\n");
  EXPECT_EQ(r.status, 1);
}

// The walkers of a run are threads of its process: the peak number of tasks
// in a pids cgroup of the run's own shows how many ran. A sanitizer's leak
// check would add a task of its own at exit, so it is left out of these runs.
TEST(DirweighRoot, WalkersFollowTheUsableProcessors) {
  TBTEST_REQUIRE_ROOT();
  TBTEST_SKIP_UNDER_EMULATION("the emulator's own threads count in the pids cgroup");
  tbtest::TempDir tmp;
  make_dir(tmp.file("d"));
  tbtest::TestCgroup cpu("cpu");
  const bool quota =
      cpu.why_not().empty() && (cpu.unified() ? cpu.set("cpu.max", "50000 100000")
                                              : cpu.set("cpu.cfs_period_us", "100000") &&
                                                    cpu.set("cpu.cfs_quota_us", "50000"));
  const std::string prog = tbtest::bin("dirweigh");
  const std::string script =
      "echo $$ >\"$PIDS/cgroup.procs\" || exit 99\n"
      "if [ -n \"$CPU\" ]; then echo $$ >\"$CPU/cgroup.procs\" || exit 98; fi\n"
      "exec \"$@\"\n";
  // The peak tasks of `command` run in a new pids cgroup (and in
  // `cpu_cgroup`, if any); -1 when the cgroup keeps no peak count.
  auto peak_tasks = [&](const std::vector<std::string>& command, const std::string& cpu_cgroup) {
    tbtest::TestCgroup pids("pids");
    if (!pids.why_not().empty()) return -1;
    RunSpec job;
    job.program = "sh";
    job.args = {"-c", script, "sh"};
    job.args.insert(job.args.end(), command.begin(), command.end());
    job.cwd = tmp.path();
    const char* asan = std::getenv("ASAN_OPTIONS");
    job.extra_env = {
        "LC_ALL=C", "PIDS=" + pids.dir(), "CPU=" + cpu_cgroup,
        std::string("ASAN_OPTIONS=") + (asan != nullptr ? asan : "") + ":detect_leaks=0"};
    RunResult r = tbtest::run(job);
    EXPECT_EQ(r.err, "") << command.front();
    EXPECT_EQ(r.status, 0) << command.front();
    std::optional<std::string> peak = tbtest::read_file(pids.dir() + "/pids.peak");
    return peak ? std::atoi(peak->c_str()) : -1;
  };
  // A run that walks nothing is one task.
  const int alone = peak_tasks({prog, "-V"}, "");
  if (alone < 0) GTEST_SKIP() << "no pids cgroup with a peak count here";
  EXPECT_EQ(alone, 1);
  struct Case {
    const char* what;
    std::vector<std::string> command;
    std::string cpu_cgroup;  // joined as well when not empty
    int walkers;
  };
  const Case cases[] = {
      {"one processor in the affinity mask", {"taskset", "-c", "0", prog, "d"}, "", 1},
      {"a quota of half a processor", {prog, "d"}, quota ? cpu.dir() : "", quota ? 1 : 0},
      {"no restriction",
       {prog, "d"},
       "",
       std::min(toolbox::usable_processors(), dirweigh::kWalkersMax)},
  };
  for (const Case& c : cases) {
    if (c.walkers == 0) continue;  // no CPU quota can be set here
    EXPECT_EQ(peak_tasks(c.command, c.cpu_cgroup), c.walkers) << c.what;
  }
}

// Runs dirweigh in a private mount namespace whose /usr/share/locale holds
// only the German catalogue of this build, under a locale made for the test.
class DirweighCatalogue : public ::testing::Test {
 protected:
  void SetUp() override {
    TBTEST_REQUIRE_ROOT();
    TBTEST_SKIP_UNDER_EMULATION("the locale made here is for the build machine's C library");
    const std::string mo = std::string(TOOLBOX_BUILD_DIR) + "/locale/de/LC_MESSAGES/dorsil.mo";
    const std::string dir = tmp_.file("locale/de/LC_MESSAGES");
    RunResult r =
        tbtest::sh("mkdir -p " + tbtest::shell_quote(dir) + " && cp " + tbtest::shell_quote(mo) +
                   " " + tbtest::shell_quote(dir) + " && localedef -i de_DE -f UTF-8 " +
                   tbtest::shell_quote(tmp_.file("de_DE.UTF-8")));
    ASSERT_EQ(r.status, 0) << r.err;
    make_dir(tmp_.file("work"));
  }

  RunResult weigh_in(const std::string& locale, const std::vector<std::string>& args) {
    RunSpec job;
    job.program = "unshare";
    job.args = {"--mount", "--propagation",
                "private", "sh",
                "-c",      "mount --bind \"$CATALOGUES\" /usr/share/locale || exit 99\nexec \"$@\"",
                "sh",      tbtest::bin("dirweigh")};
    job.args.insert(job.args.end(), args.begin(), args.end());
    job.cwd = tmp_.file("work");
    job.extra_env = {"CATALOGUES=" + tmp_.file("locale"), "LOCPATH=" + tmp_.path(),
                     "LC_ALL=" + locale, "LANGUAGE="};
    return tbtest::run(job);
  }

  tbtest::TempDir tmp_;
};

TEST_F(DirweighCatalogue, GermanMessagesComeFromTheCatalogue) {
  // A missing operand: an empty walk, 137 blocks with the log kept outside.
  RunResult r = weigh_in("de_DE.UTF-8", {"-e", "10m", "nosuch"});
  EXPECT_EQ(r.out,
            "nosuch wird etwa 0,5 Megabyte belegen\n"
            "\tdazu das externe Protokoll mit 2560 Blöcken oder etwa 10,0 Megabyte\n");
  EXPECT_EQ(r.err, "dirweigh: nosuch kann nicht durchlaufen werden: No such file or directory\n");
  EXPECT_EQ(r.status, 1);

  r = weigh_in("de_DE.UTF-8", {"-d", "-v", "nosuch"});
  EXPECT_EQ(r.out,
            "Verzeichnis                        Blockgröße   Blöcke     Megabyte  Protokoll\n"
            "dirsize=0\nfullblocks=0\nisize=0\n0 reguläre Dateien\n"
            "0 symbolische Verknüpfungen\n0 Verzeichnisse\n0 Spezialdateien\n"
            "nosuch                                   4096     1137        4,4MB    4096000\n");

  r = weigh_in("de_DE.UTF-8", {"-b", "4K", "d"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.substr(0, r.err.find('\n', r.err.find('\n') + 1) + 1),
            "Blockgröße 0 zu klein\nAufruf: dirweigh [Optionen] Verzeichnis [Verzeichnis ...]\n");
  EXPECT_EQ(r.status, 1);

  r = weigh_in("de_DE.UTF-8", {"-e", "10M", "d"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), "Protokollgröße »10M« nicht verstanden\n");
  EXPECT_EQ(r.status, 1);

  r = weigh_in("de_DE.UTF-8", {"-V"});
  EXPECT_EQ(r.out, "dirweigh Version 5.0.0\n");

  // The same namespace under the C locale: the English texts.
  r = weigh_in("C", {"-e", "10m", "nosuch"});
  EXPECT_EQ(r.out,
            "nosuch will take about 0.5 megabytes\n"
            "\twith the external log using 2560 blocks or about 10.0 megabytes\n");
}

}  // namespace
