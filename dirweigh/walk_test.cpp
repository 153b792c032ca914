// SPDX-License-Identifier: GPL-2.0-or-later
// The walk itself, with every number of walkers, on a tree with every kind
// of entry: hard links, sparse and huge sparse files, a tree deeper than
// PATH_MAX, a file system mounted inside, and directories the walking user
// may not read. The counts must match a calculation made here from lstat,
// whatever the number of walkers, within the descriptor budget.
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

#include "run.hpp"
#include "test_tree.hpp"

namespace {

using namespace dwtest;

constexpr uid_t kNobody = 65534;  // owns nothing: root's private directories stay shut
const int kThreadCounts[] = {1, 2, 3, dirweigh::kWalkersMax};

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

// In a child process: a private mount namespace with a tmpfs on t/mnt, the
// user nobody, standard descriptors and `out` (as 3) only and room for no
// more than the walk's budget, then one walk of t per thread count, each outcome written to `out`.
// The exit status tells which step of the set-up failed.
[[noreturn]] void walk_in_child(const std::string& cwd, int out) {
  if (chdir(cwd.c_str()) != 0) _exit(10);
  if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    _exit(11);
  if (mount("none", "t/mnt", "tmpfs", 0, nullptr) != 0 || mkdir("t/mnt/a", 0755) != 0 ||
      !tbtest::write_file("t/mnt/a/f", std::string(100000, 'm')))
    _exit(12);
  if (setgroups(0, nullptr) != 0 || setresgid(kNobody, kNobody, kNobody) != 0 ||
      setresuid(kNobody, kNobody, kNobody) != 0)
    _exit(13);
  constexpr int kOut = 3;
  if (dup2(out, kOut) != kOut || close_range(kOut + 1, ~0u, 0) != 0) _exit(14);
  const rlim_t limit = kOut + 1 + dirweigh::kWalkDescriptors;
  const struct rlimit files = {limit, limit};
  if (setrlimit(RLIMIT_NOFILE, &files) != 0) _exit(14);
  for (int threads : kThreadCounts) {
    Outcome o{};
    o.result = dirweigh::walk_tree("t", 4096, threads, &o.counters);
    o.error = o.result == 0 ? 0 : errno;
    if (write(kOut, &o, sizeof o) != sizeof o) _exit(15);
  }
  _exit(0);
}

TEST(DirweighWalk, EveryNumberOfWalkersCountsTheSame) {
  TBTEST_REQUIRE_ROOT();
  tbtest::TempDir tmp;
  ASSERT_EQ(chmod(tmp.path().c_str(), 0755), 0);
  const std::string t = tmp.file("t");
  std::vector<std::string> made = make_mixed_tree(tmp.path());
  // Huge and sparse: a terabyte with one byte written at its end.
  made.push_back("t/huge");
  int fd = open(tmp.file(made.back()).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_EQ(pwrite(fd, "h", 1, (1ll << 40) - 1), 1);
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

  int pipe_fds[2];
  ASSERT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) walk_in_child(tmp.path(), pipe_fds[1]);
  close(pipe_fds[1]);
  for (int threads : kThreadCounts) {
    Outcome o{};
    ASSERT_EQ(read(pipe_fds[0], &o, sizeof o), ssize_t(sizeof o)) << threads << " walkers";
    EXPECT_EQ(o.result, 0) << threads << " walkers: " << std::strerror(o.error);
    EXPECT_EQ(counted(o.counters), expect.counters()) << threads << " walkers";
  }
  close(pipe_fds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_EQ(status, 0) << "set-up step " << WEXITSTATUS(status) << " failed";
}

}  // namespace
