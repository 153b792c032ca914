// SPDX-License-Identifier: GPL-2.0-or-later
#include "cgroup_limits.hpp"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include "cgroup.hpp"
#include "run.hpp"

namespace {

// A hybrid machine (v1 controllers and an empty unified hierarchy), and a
// container that sees only its own part of the memory hierarchy.
constexpr char kMountinfo[] =
    "30 22 0:27 / /sys/fs/cgroup rw,relatime - tmpfs tmpfs rw,mode=755\n"
    "31 30 0:28 / /sys/fs/cgroup/cpu,cpuacct rw,relatime shared:9 - cgroup cgroup rw,cpu,cpuacct\n"
    "34 30 0:31 /docker/c1 /sys/fs/cgroup/memory rw,relatime - cgroup cgroup rw,memory\n"
    "40 30 0:37 / /sys/fs/cgroup/unified rw,relatime - cgroup2 cgroup2 rw\n";
constexpr char kCgroups[] =
    "9:name=systemd:/\n"
    "4:memory:/docker/c1/job\n"
    "2:cpu,cpuacct:/user.slice\n"
    "0::/user.slice/session-1.scope\n";

TEST(CgroupLimits, PathsMountsAndLevels) {
  EXPECT_EQ(toolbox::cgroup_path(kCgroups, "memory"), "/docker/c1/job");
  EXPECT_EQ(toolbox::cgroup_path(kCgroups, "cpu"), "/user.slice");
  EXPECT_EQ(toolbox::cgroup_path(kCgroups, "cpuacct"), "/user.slice");
  EXPECT_EQ(toolbox::cgroup_path(kCgroups, ""), "/user.slice/session-1.scope");
  EXPECT_EQ(toolbox::cgroup_path(kCgroups, "pids"), std::nullopt);
  EXPECT_EQ(toolbox::cgroup_path("0::/\n", "memory"), std::nullopt);

  auto cpu = toolbox::cgroup_mount(kMountinfo, "cpu");
  ASSERT_TRUE(cpu);
  EXPECT_EQ(cpu->mount_point, "/sys/fs/cgroup/cpu,cpuacct");
  EXPECT_EQ(toolbox::cgroup_mount(kMountinfo, "pids"), std::nullopt);
  auto unified = toolbox::cgroup_mount(kMountinfo, "");
  ASSERT_TRUE(unified);
  EXPECT_EQ(unified->mount_point, "/sys/fs/cgroup/unified");

  auto memory = toolbox::cgroup_mount(kMountinfo, "memory");
  ASSERT_TRUE(memory);
  EXPECT_EQ(toolbox::cgroup_levels(*memory, "/docker/c1/job"),
            (std::vector<std::string>{"/sys/fs/cgroup/memory/job", "/sys/fs/cgroup/memory"}));
  EXPECT_EQ(toolbox::cgroup_levels(*unified, "/"),
            (std::vector<std::string>{"/sys/fs/cgroup/unified"}));
  EXPECT_EQ(toolbox::cgroup_levels(*unified, "/a/b"),
            (std::vector<std::string>{"/sys/fs/cgroup/unified/a/b", "/sys/fs/cgroup/unified/a",
                                      "/sys/fs/cgroup/unified"}));
}

TEST(CgroupLimits, CpuQuotas) {
  const struct {
    const char* cpu_max;
    std::optional<int> processors;
  } kCases[] = {
      {"max 100000\n", std::nullopt}, {"100000 100000\n", 1},     {"150000 100000", 2},
      {"50000 100000\n", 1},          {"800000 100000\n", 8},     {"", std::nullopt},
      {"0 100000\n", std::nullopt},   {"x 100000", std::nullopt},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(toolbox::processors_of_cpu_max(c.cpu_max), c.processors) << c.cpu_max;
  }
  EXPECT_EQ(toolbox::processors_of_quota("-1", "100000"), std::nullopt);
  EXPECT_EQ(toolbox::processors_of_quota("250000", "100000"), 3);
}

// usable_processors() in a child whose `prepare` step ran first; -1 when
// that failed.
int processors_in_child(const std::function<bool(pid_t)>& prepare) {
  int ready[2];
  if (pipe(ready) != 0) return -1;
  pid_t child = fork();
  if (child == 0) {
    char go;
    close(ready[1]);
    _exit(read(ready[0], &go, 1) == 1 ? toolbox::usable_processors() : 200);
  }
  close(ready[0]);
  bool prepared = prepare(child);
  if (prepared) (void)!write(ready[1], "g", 1);
  close(ready[1]);
  int status = 0;
  waitpid(child, &status, 0);
  return prepared && WIFEXITED(status) && WEXITSTATUS(status) != 200 ? WEXITSTATUS(status) : -1;
}

TEST(CgroupLimits, AffinityAndQuotaOfTheProcess) {
  long online = sysconf(_SC_NPROCESSORS_ONLN);
  EXPECT_EQ(processors_in_child([](pid_t pid) {
              cpu_set_t one;
              CPU_ZERO(&one);
              CPU_SET(0, &one);
              return sched_setaffinity(pid, sizeof one, &one) == 0;
            }),
            1);
  if (online < 2) GTEST_SKIP() << "one processor: a quota cannot lower the count";
  tbtest::TestCgroup cgroup("cpu");
  if (!cgroup.why_not().empty()) GTEST_SKIP() << cgroup.why_not();
  bool limited = cgroup.unified() ? cgroup.set("cpu.max", "50000 100000")
                                  : cgroup.set("cpu.cfs_period_us", "100000") &&
                                        cgroup.set("cpu.cfs_quota_us", "50000");
  ASSERT_TRUE(limited);
  EXPECT_EQ(processors_in_child([&](pid_t pid) { return cgroup.add(pid); }), 1);
}

}  // namespace
