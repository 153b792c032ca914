// SPDX-License-Identifier: GPL-2.0-or-later
// End-to-end tests: run the built dirweigh on trees made here and compare its
// output byte for byte with an estimate computed in the test from lstat.
#include <gtest/gtest.h>
#include <linux/close_range.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "run.hpp"
#include "test_tree.hpp"

namespace {

using namespace dwtest;
using tbtest::RunResult;
using tbtest::RunSpec;

// Runs dirweigh in `cwd` under the C locale.
RunResult weigh(const std::vector<std::string>& args, const std::string& cwd = "/") {
  RunSpec job;
  job.program = tbtest::bin("dirweigh");
  job.args = args;
  job.cwd = cwd;
  // LC_ALL=C fixes the English messages and the decimal point, so the output can be compared byte
  // for byte; the German tests show a comma under de_DE.
  job.extra_env = {"LC_ALL=C"};
  return tbtest::run(job);
}

TEST(DirweighCli, WorkedExampleEmptyDirectory) {
  tbtest::TempDir tmp;
  make_dir(tmp.file("d"));
  struct stat st;
  ASSERT_EQ(lstat(tmp.file("d").c_str(), &st), 0);
  // This mirrors the program's directory cost for the operand "d": 1 for its name, 24 per entry,
  // one 4096-byte block, and a second block once st_size reaches 4096.
  std::uint64_t dirsize = 1 + 24 + 4096 + (st.st_size >= 4096 ? 4096 : 0);
  // Terms in order: isize 256/4096 is 0, no full blocks, dirsize in blocks, 137 fixed overhead,
  // entries walked (256>>8)/4096 is 0, and the default internal log of 1000 blocks. With st_size
  // 4096, dirsize is 8217, giving 2+137+1000 = 1139.
  std::uint64_t blocks = 0 + 0 + dirsize / 4096 + 137 + 0 + 1000;
  // 1139 blocks * 4096 / 1048576 = 4.449..., which %.1f prints as 4.4.
  double mb = double(blocks) * 4096 / 1048576;

  RunResult r = weigh({"d"}, tmp.path());
  EXPECT_EQ(r.out, format("d will take about %.1f megabytes\n", mb));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  // Pins the exact text only where an empty directory reports a size of one block, so other file
  // systems still pass on the computed line.
  if (st.st_size == 4096) {
    EXPECT_EQ(r.out, "d will take about 4.4 megabytes\n");
  }

  r = weigh({"-v", "d"}, tmp.path());
  // Table columns: name left-aligned in 39, block size in 5, blocks in 8, megabytes in 10.1 with
  // "MB", and the log in bytes in 10 (default 4096000).
  EXPECT_EQ(r.out, kHeader + format("%-39s %5d %8llu %10.1fMB %10d\n", "d", 4096,
                                    (unsigned long long)blocks, mb, 4096000));
  EXPECT_EQ(r.status, 0);
  if (st.st_size == 4096) {
    EXPECT_EQ(r.out,
              kHeader + "d" + std::string(38, ' ') + "  4096     1139        4.4MB    4096000\n");
  }

  // -d prints the raw counters, then the usual summary line.
  r = weigh({"-d", "d"}, tmp.path());
  EXPECT_EQ(r.out, format("dirsize=%llu\nfullblocks=0\nisize=256\n0 regular files\n"
                          "0 symbolic links\n1 directories\n0 special files\n",
                          (unsigned long long)dirsize) +
                       format("d will take about %.1f megabytes\n", mb));
}

TEST(DirweighCli, MixedTreeMatchesLstatCalculationAtSeveralBlockSizes) {
  tbtest::TempDir tmp;
  std::vector<std::string> made = make_mixed_tree(tmp.path());
  // Odd sizes such as 100 exercise the truncating divisions and the rounding up of partial blocks.
  for (std::uint64_t bs : {4096, 1024, 512, 100, 65536}) {
    Tally t{bs};
    for (const auto& p : made) t.add(tmp.path(), p);
    std::string b = std::to_string(bs);
    RunResult r = weigh({"-b", b, "-d", "-v", "t"}, tmp.path());
    // The default internal log is 1000 blocks of the chosen size, so the log column is bs*1000
    // bytes.
    EXPECT_EQ(r.out, kHeader + t.counters() + t.row("t", bs * 1000, true)) << "-b " << bs;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
  }
  // Spot checks of the kinds the tree holds, independent of the sums.
  Tally t{4096};
  for (const auto& p : made) t.add(tmp.path(), p);
  EXPECT_EQ(t.links, 5u);
  EXPECT_EQ(t.dirs, 9u);
  EXPECT_EQ(t.files, 315u);
  // The tree holds two more special files when the test runs as root.
  EXPECT_EQ(t.specials, tbtest::is_root() ? 4u : 2u);
}

TEST(DirweighCli, TreeDeeperThanThePathLimitIsCountedWhole) {
  tbtest::TempDir tmp;
  make_dir(tmp.file("t"));
  Tally t{4096};
  t.add(tmp.path(), "t");
  // These paths are too long to lstat from the test, so the chain reports each entry's path length
  // and status itself.
  for (const Seen& e : make_deep_chain(tmp.path(), "t", 420)) t.add_length(e.path_length, &e.st);
  // 841 is t plus 840 from 420 levels, so the chain adds two directories per level.
  EXPECT_EQ(t.dirs, 841u);
  RunResult r = weigh({"-d", "-v", "t"}, tmp.path());
  EXPECT_EQ(r.out, kHeader + t.counters() + t.row("t", 4096000, true));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

TEST(DirweighCli, LowDescriptorLimitsStillCountTheWholeTree) {
  tbtest::TempDir tmp;
  make_dir(tmp.file("t"));
  Tally t{4096};
  t.add(tmp.path(), "t");
  for (const Seen& e : make_deep_chain(tmp.path(), "t", 30)) t.add_length(e.path_length, &e.st);
  EXPECT_EQ(t.dirs, 61u);
  const std::string exact = t.counters() + t.row("t", 4096000, true);
  // The program starts with descriptors 0 to 2 only, not with any the test
  // runner passed down to this process.
  ASSERT_EQ(close_range(3, ~0u, CLOSE_RANGE_CLOEXEC), 0);
  // Descriptors 0 to 2, which the program holds before it opens anything.
  const int open = 3;
  struct Case {
    int limit;         // RLIMIT_NOFILE
    const char* cpus;  // processors the walk may run on ("" for all)
    int status;        // 0: the whole tree is counted
  };
  // open + 2 leaves room for one directory and one entry; open + 1 for t
  // alone, so nothing inside can be opened.
  const Case cases[] = {{20, "0", 0},       {20, "", 0},       {12, "0", 0},     {12, "", 0},
                        {open + 2, "0", 0}, {open + 2, "", 0}, {open + 1, "", 1}};
  for (const Case& c : cases) {
    RunSpec job;
    job.program = "prlimit";
    job.args = {"--nofile=" + std::to_string(c.limit),
                "taskset",
                "-c",
                c.cpus,
                tbtest::bin("dirweigh"),
                "-d",
                "-v",
                "t"};
    // Without a processor list, drop "taskset", "-c" and the empty list, so prlimit runs dirweigh
    // directly.
    if (c.cpus[0] == '\0') job.args.erase(job.args.begin() + 1, job.args.begin() + 4);
    job.cwd = tmp.path();
    job.extra_env = {"LC_ALL=C"};
    RunResult r = tbtest::run(job);
    const std::string what = "limit " + std::to_string(c.limit) + ", processors " + c.cpus;
    if (c.status == 0) {
      EXPECT_EQ(r.out, kHeader + exact) << what;
      EXPECT_EQ(r.err, "") << what;
    } else {
      // With room for t alone, nothing inside can be opened, and the walk fails with EMFILE
      // instead of counting part of the tree.
      EXPECT_EQ(r.err, "dirweigh: cannot walk t: Too many open files\n") << what;
    }
    EXPECT_EQ(r.status, c.status) << what;
  }
}

TEST(DirweighCli, SeveralOperandsAndTheExternalLog) {
  tbtest::TempDir tmp;
  std::vector<std::string> made = make_mixed_tree(tmp.path());
  make_dir(tmp.file("d"));
  Tally t{4096}, d{4096};
  for (const auto& p : made) t.add(tmp.path(), p);
  d.add(tmp.path(), "d");
  auto line = [](const char* name, const Tally& x, std::uint64_t log) {
    return format("%s will take about %.1f megabytes\n", name,
                  double(x.blocks(log)) * 4096 / 1048576);
  };
  // 10m is 10485760 bytes: 2560 blocks of 4096, or 10.0 megabytes.
  const std::string ext = "\twith the external log using 2560 blocks or about 10.0 megabytes\n";
  RunResult r = weigh({"-e", "10m", "t", "d"}, tmp.path());
  // An external log adds no blocks to the tree's estimate, so each line uses a log of 0, followed
  // by the log's own line.
  EXPECT_EQ(r.out, line("t", t, 0) + ext + line("d", d, 0) + ext);
  EXPECT_EQ(r.status, 0);
  r = weigh({"-i", "10m", "t", "d"}, tmp.path());
  // An internal log of 10m adds 10485760/4096 = 2560 blocks to each tree.
  EXPECT_EQ(r.out, line("t", t, 10 << 20) + line("d", d, 10 << 20));
  // In the table the external log shows as its size and nothing more.
  r = weigh({"-v", "-e", "10m", "t", "d"}, tmp.path());
  EXPECT_EQ(r.out, kHeader + t.row("t", 10 << 20, false) + d.row("d", 10 << 20, false));
  // A long operand is cut to 39 characters in the table.
  std::string prefix;
  for (int i = 0; i < 20; ++i) prefix += "./";
  // Twenty "./" make 40 characters; with "t" the operand is 41.
  std::string longname = prefix + "t";  // 41 characters
  r = weigh({"-v", longname}, tmp.path());
  Tally lt{4096};
  // The walk sees every path with the prefix, so each entry's dirsize share grows by 40.
  for (const auto& p : made) lt.add(tmp.path(), prefix + p);
  EXPECT_EQ(r.out, kHeader + lt.row(longname.substr(0, 39), 4096000, true));
}

TEST(DirweighCli, NonexistentPathIsEstimatedEmptyAndReported) {
  tbtest::TempDir tmp;
  make_dir(tmp.file("d"));
  // A missing operand still gets an estimate from zero counters: 137 overhead plus 1000 log blocks
  // is 1137, or 4.4 MB. The run goes on to d and exits 1.
  RunResult r = weigh({"-d", "nosuch", "d"}, tmp.path());
  Tally d{4096};
  d.add(tmp.path(), "d");
  EXPECT_EQ(
      r.out,
      Tally{4096}.counters() + "nosuch will take about 4.4 megabytes\n" + d.counters() +
          format("d will take about %.1f megabytes\n", double(d.blocks(4096000)) * 4096 / 1048576));
  EXPECT_EQ(r.err, "dirweigh: cannot walk nosuch: No such file or directory\n");
  EXPECT_EQ(r.status, 1);
  r = weigh({"-v", "-b", "1k", "nosuch"}, tmp.path());
  EXPECT_EQ(r.out, kHeader +
                       "nosuch                                   1024     1137        1.1MB"
                       "    1024000\n");
  EXPECT_EQ(r.status, 1);
}

// A process that has exited but is not yet reaped keeps its /proc folder,
// whose net folder opens but cannot be listed: one unreadable directory,
// not a failed run.
TEST(DirweighCli, ExitedProcessUnderProc) {
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(0);
  siginfo_t info;
  // WNOWAIT leaves the child unreaped, so /proc/PID stays while dirweigh walks it; the waitpid
  // below reaps it afterwards.
  ASSERT_EQ(waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT), 0);
  RunResult r = weigh({"-d", "/proc/" + std::to_string(child)});
  waitpid(child, nullptr, 0);
  EXPECT_NE(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

TEST(DirweighCli, OptionErrorsPrintTheUsage) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::string b = tbtest::bin("dirweigh");
  // Upper-case suffixes are refused: for -b they read as 0 and hit the lower bound, while -e and
  // -i quote the whole text. 65537 is one past the 65536 that is accepted below. -h, a missing
  // operand and getopt errors all print the usage and exit 1.
  const Case cases[] = {
      {{"-b", "0", "d"}, "blocksize 0 too small\n" + kUsage},
      {{"-b", "4K", "d"}, "blocksize 0 too small\n" + kUsage},
      {{"-b", "junk", "d"}, "blocksize 0 too small\n" + kUsage},
      {{"-b", "65537", "d"}, "blocksize 65537 too large\n" + kUsage},
      {{"-b", "1m", "d"}, "blocksize 1048576 too large\n" + kUsage},
      {{"-i", "1m", "-e", "1m", "d"},
       "already have internal log noted, can't have both\n" + kUsage},
      {{"-e", "0", "-i", "5", "d"}, "already have external log noted, can't have both\n" + kUsage},
      {{"-e", "10M", "d"}, "logsize '10M' not understood\n" + kUsage},
      {{"-i", "64M", "d"}, "logsize '64M' not understood\n" + kUsage},
      {{"-e", "4K", "-v", "d"}, "logsize '4K' not understood\n" + kUsage},
      {{"-h"}, kUsage},
      {{"-h", "d"}, kUsage},
      {{}, kUsage},
      {{"-v", "-b", "4k"}, kUsage},
      {{"-x", "d"}, b + ": invalid option -- 'x'\n" + kUsage},
      {{"d", "-b"}, b + ": option requires an argument -- 'b'\n" + kUsage},
  };
  for (const Case& c : cases) {
    RunResult r = weigh(c.args);
    std::string line;
    // Joins the arguments so a failing case names itself.
    for (const auto& a : c.args) line += a + " ";
    EXPECT_EQ(r.out, "") << line;
    EXPECT_EQ(r.err, c.err) << line;
    EXPECT_EQ(r.status, 1) << line;
  }
}

TEST(DirweighCli, AcceptedLimitsAndVersion) {
  tbtest::TempDir tmp;
  make_dir(tmp.file("d"));
  RunResult r = weigh({"-b", "64k", "-v", "d"}, tmp.path());
  EXPECT_EQ(r.status, 0);
  // Skips the header and the 39-wide name. At 64k the directory costs 1+24+65536 bytes, or 1
  // block, so the total is 1+137+1000 = 1138, and 1138*65536/1048576 = 71.125 prints as 71.1.
  EXPECT_EQ(r.out.substr(kHeader.size() + 39), " 65536     1138       71.1MB   65536000\n");
  r = weigh({"-b", "1k", "-v", "d"}, tmp.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("    1024000\n"), std::string::npos) << r.out;

  // -V answers at once with status 0, before the invalid -x is reported.
  r = weigh({"-V", "-x"});
  EXPECT_EQ(r.out, "dirweigh version 5.0.0\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  RunSpec job;
  job.program = tbtest::bin("dirweigh");
  // The program names itself by the last part of argv[0], here "weigher", in both the version line
  // and the usage.
  job.argv0 = "/opt/x/weigher";
  job.args = {"-V"};
  job.extra_env = {"LC_ALL=C"};
  EXPECT_EQ(tbtest::run(job).out, "weigher version 5.0.0\n");
  job.args = {};
  // 15 drops "Usage: dirweigh", so the rest of the usage must match unchanged.
  EXPECT_EQ(tbtest::run(job).err, "Usage: weigher" + kUsage.substr(15));
}

TEST(DirweighCli, WriteErrorIsAFailure) {
  tbtest::TempDir tmp;
  make_dir(tmp.file("d"));
  RunSpec job;
  job.program = tbtest::bin("dirweigh");
  job.args = {"d"};
  job.cwd = tmp.path();
  // Every write to /dev/full fails with ENOSPC; the run must report it and exit 1, even for a bare
  // -V.
  job.stdout_path = "/dev/full";
  job.extra_env = {"LC_ALL=C"};
  RunResult r = tbtest::run(job);
  EXPECT_EQ(r.err, "dirweigh: write error: No space left on device\n");
  EXPECT_EQ(r.status, 1);
  job.args = {"-V"};
  r = tbtest::run(job);
  EXPECT_EQ(r.err, "dirweigh: write error: No space left on device\n");
  EXPECT_EQ(r.status, 1);
}

}  // namespace
