// SPDX-License-Identifier: GPL-2.0-or-later
// The walk itself, with every number of walkers, on a tree with every kind
// of entry: hard links, sparse and huge sparse files, a tree deeper than
// PATH_MAX, a file system mounted inside, and directories the walking user
// may not read. The counts must match a calculation made here from lstat,
// whatever the number of walkers, within the descriptor budget and under
// lower descriptor limits down to two free. A damaged directory must fail
// the walk whichever walker meets it.
#include "walk.hpp"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fs_image.hpp"
#include "run.hpp"
#include "test_tree.hpp"

namespace {

using namespace dwtest;

constexpr uid_t kNobody = 65534;  // owns nothing: root's private directories stay shut
const int kThreadCounts[] = {1, 2, 3, dirweigh::kWalkersMax};

// One set of walks in the child: the tree, the descriptors left free for
// them, and how often each number of walkers walks it.
struct Round {
  const char* tree;
  int free;
  int repeats;
};
constexpr int kCorruptRepeats = 12;  // which walker meets the damage varies
const Round kRounds[] = {
    {"t", dirweigh::kWalkDescriptors, 1},
    {"t", 17, 1},  // as under a limit of 20, with descriptors 0 to 2 open
    {"t", 9, 1},   // a limit of 12
    {"t", 2, 1},   // the least it counts exactly with
    {"t", 1, 1},   // no room to enter a directory: the walk fails
    {"c/t", dirweigh::kWalkDescriptors, kCorruptRepeats},
};

// What one walk in the child reported.
struct Outcome {
  int result;
  int error;
  dirweigh::Counters counters;
};

std::string counted(const dirweigh::Counters& c) {
  return format("dirsize=%llu\nfullblocks=%llu\nisize=%llu\n", (unsigned long long)c.dirsize,
                (unsigned long long)c.fullblocks, (unsigned long long)c.isize) +
         format("%llu regular files\n%llu symbolic links\n%llu directories\n%llu special files\n",
                (unsigned long long)c.regular_files, (unsigned long long)c.symbolic_links,
                (unsigned long long)c.directories, (unsigned long long)c.special_files);
}

// Mounts `device` read-only on `dir`, where the kernel serves ext2 with
// either driver; the damage must not stop the mount or the walk.
bool mount_ext2(const std::string& device, const char* dir) {
  for (const char* type : {"ext2", "ext4"}) {
    if (mount(device.c_str(), dir, type, MS_RDONLY, "errors=continue") == 0) return true;
  }
  return false;
}

// In a child process: a private mount namespace with a tmpfs on t/mnt and
// `device` on c, the user nobody, standard descriptors and `out` (as 3)
// only, then the walks of kRounds, each with room for no more than its
// free descriptors, once per thread count and repeat, each outcome written
// to `out`. The exit status tells which step of the set-up failed.
[[noreturn]] void walk_in_child(const std::string& cwd, const std::string& device, int out) {
  if (chdir(cwd.c_str()) != 0) _exit(10);
  if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    _exit(11);
  if (mount("none", "t/mnt", "tmpfs", 0, nullptr) != 0 || mkdir("t/mnt/a", 0755) != 0 ||
      !tbtest::write_file("t/mnt/a/f", std::string(100000, 'm')) || !mount_ext2(device, "c"))
    _exit(12);
  if (setgroups(0, nullptr) != 0 || setresgid(kNobody, kNobody, kNobody) != 0 ||
      setresuid(kNobody, kNobody, kNobody) != 0)
    _exit(13);
  constexpr int kOut = 3;
  if (dup2(out, kOut) != kOut || close_range(kOut + 1, ~0u, 0) != 0) _exit(14);
  struct rlimit files;
  if (getrlimit(RLIMIT_NOFILE, &files) != 0) _exit(14);
  for (const Round& round : kRounds) {
    files.rlim_cur = kOut + 1 + round.free;
    if (setrlimit(RLIMIT_NOFILE, &files) != 0) _exit(14);
    for (int threads : kThreadCounts) {
      for (int i = 0; i < round.repeats; ++i) {
        Outcome o{};
        o.result = dirweigh::walk_tree(round.tree, 4096, threads, &o.counters);
        o.error = o.result == 0 ? 0 : errno;
        if (write(kOut, &o, sizeof o) != sizeof o) _exit(15);
      }
    }
  }
  _exit(0);
}

TEST(DirweighWalk, EveryNumberOfWalkersCountsTheSame) {
  TBTEST_REQUIRE_ROOT();
  tbtest::TempDir tmp;
  ASSERT_EQ(chmod(tmp.path().c_str(), 0755), 0);
  const std::string t = tmp.file("t");
  std::vector<std::string> made = make_mixed_tree(tmp.path());
  // Huge and sparse: a terabyte with one byte written at its end, in 64-bit
  // offsets whatever the width of off_t.
  made.push_back("t/huge");
  constexpr off64_t kHugeBytes = off64_t{1} << 40;
  int fd = open(tmp.file(made.back()).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_LARGEFILE, 0644);
  ASSERT_EQ(pwrite64(fd, "h", 1, kHugeBytes - 1), 1);
  close(fd);
  // Many small subtrees, so that walkers hand work to each other.
  made.push_back("t/fan");
  make_dir(tmp.file(made.back()));
  for (int i = 0; i < 40; ++i) {
    const std::string dir = "t/fan/" + std::to_string(i);
    made.push_back(dir);
    make_dir(tmp.file(dir));
    for (int j = 0; j < i % 7; ++j) {
      made.push_back(dir + "/f" + std::to_string(j));
      make_file(tmp.file(made.back()), j * 3000);
    }
  }
  // Shut to nobody: locked may not be read, listonly's entries not reached.
  make_dir(t + "/locked");
  make_file(t + "/locked/secret", 5000);
  make_dir(t + "/listonly");
  make_dir(t + "/listonly/sub");
  make_file(t + "/listonly/sub/hidden", 5000);
  ASSERT_EQ(chmod((t + "/locked").c_str(), 0700), 0);
  ASSERT_EQ(chmod((t + "/listonly").c_str(), 0744), 0);
  made.push_back("t/locked");
  made.push_back("t/listonly");
  make_dir(t + "/mnt");  // the mount point and all below it are left out
  const std::vector<Seen> deep = make_deep_chain(tmp.path(), "t/sub", 420);

  Tally expect{4096};
  for (const auto& p : made) expect.add(tmp.path(), p);
  expect.add_status("t/listonly/sub", nullptr);
  for (const Seen& e : deep) expect.add_length(e.path_length, &e.st);

  make_dir(tmp.file("c"));
  make_damaged_image(tmp.file("damaged.img"));
  tbtest::LoopDevice loop(tmp.file("damaged.img"));
  ASSERT_NE(loop.device(), "") << loop.error();

  int pipe_fds[2];
  ASSERT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) walk_in_child(tmp.path(), loop.device(), pipe_fds[1]);
  close(pipe_fds[1]);
  std::string damaged_counts;
  for (const Round& round : kRounds) {
    for (int threads : kThreadCounts) {
      for (int i = 0; i < round.repeats; ++i) {
        const std::string what = format("%s, %d walkers, %d descriptors free, walk %d", round.tree,
                                        threads, round.free, i + 1);
        Outcome o{};
        ASSERT_EQ(read(pipe_fds[0], &o, sizeof o), ssize_t(sizeof o)) << what;
        const std::string counts = counted(o.counters);
        if (round.tree[0] == 'c') {
          // Whichever walker met it, the damaged directory fails the walk;
          // it counts as a directory with nothing inside.
          EXPECT_EQ(o.result, -1) << what;
          EXPECT_EQ(o.error, EUCLEAN) << what << ": " << std::strerror(o.error);
          EXPECT_EQ(o.counters.directories, 80u) << what;
          if (damaged_counts.empty()) damaged_counts = counts;
          EXPECT_EQ(counts, damaged_counts) << what;
        } else if (round.free < 2) {
          EXPECT_EQ(o.result, -1) << what;
          EXPECT_EQ(o.error, EMFILE) << what << ": " << std::strerror(o.error);
        } else {
          EXPECT_EQ(o.result, 0) << what << ": " << std::strerror(o.error);
          EXPECT_EQ(counts, expect.counters()) << what;
        }
      }
    }
  }
  close(pipe_fds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_EQ(status, 0) << "set-up step " << WEXITSTATUS(status) << " failed";
}

TEST(DirweighWalk, PlanSharesOutTheFreeDescriptors) {
  struct Case {
    int threads, free, walkers, budget;
  };
  const Case kCases[] = {
      {1, 40, 1, 40}, {2, 40, 2, 19}, {8, 40, 8, 4}, {64, 1000, 8, 4}, {0, 40, 1, 40},
      {2, 17, 2, 7},  {8, 17, 3, 4},  {8, 9, 1, 9},  {8, 2, 1, 2},     {8, 0, 1, 0},
  };
  for (const Case& c : kCases) {
    const dirweigh::WalkPlan plan = dirweigh::plan_walk(c.threads, c.free);
    EXPECT_EQ(plan.walkers, c.walkers) << c.threads << " threads, " << c.free << " free";
    EXPECT_EQ(plan.walker_budget, c.budget) << c.threads << " threads, " << c.free << " free";
  }
  // Whatever the numbers, the walkers' budgets and the subtrees waiting
  // between them fit in what is free.
  for (int threads = 1; threads <= 10; ++threads) {
    for (int free = 0; free <= 50; ++free) {
      const dirweigh::WalkPlan plan = dirweigh::plan_walk(threads, free);
      const int waiting = plan.walkers > 1 ? plan.walkers : 0;
      EXPECT_LE(plan.walkers * plan.walker_budget + waiting, std::min(free, 40))
          << threads << " threads, " << free << " free";
    }
  }
}

}  // namespace
