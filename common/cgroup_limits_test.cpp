// SPDX-License-Identifier: GPL-2.0-or-later
#include "cgroup_limits.hpp"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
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
  // "cpu" and "cpuacct" both match the "cpu,cpuacct" list through list_has; "" matches only the
  // unified line, and "0::/" has no v1 line, so "memory" finds nothing there.
  EXPECT_EQ(toolbox::cgroup_path(kCgroups, "memory"), "/docker/c1/job");
  EXPECT_EQ(toolbox::cgroup_path(kCgroups, "cpu"), "/user.slice");
  EXPECT_EQ(toolbox::cgroup_path(kCgroups, "cpuacct"), "/user.slice");
  EXPECT_EQ(toolbox::cgroup_path(kCgroups, ""), "/user.slice/session-1.scope");
  EXPECT_EQ(toolbox::cgroup_path(kCgroups, "pids"), std::nullopt);
  EXPECT_EQ(toolbox::cgroup_path("0::/\n", "memory"), std::nullopt);

  // The cpu line has the optional field "shared:9" before " - "; the controllers come from the
  // super-options "rw,cpu,cpuacct", and the tmpfs line is passed over by its type.
  auto cpu = toolbox::cgroup_mount(kMountinfo, "cpu");
  ASSERT_TRUE(cpu);
  EXPECT_EQ(cpu->mount_point, "/sys/fs/cgroup/cpu,cpuacct");
  EXPECT_EQ(toolbox::cgroup_mount(kMountinfo, "pids"), std::nullopt);
  // An empty controller matches only a mount of type cgroup2.
  auto unified = toolbox::cgroup_mount(kMountinfo, "");
  ASSERT_TRUE(unified);
  EXPECT_EQ(unified->mount_point, "/sys/fs/cgroup/unified");

  auto memory = toolbox::cgroup_mount(kMountinfo, "memory");
  ASSERT_TRUE(memory);
  // "/docker/c1/job" less the root "/docker/c1" is "/job": one level, then erasing from the last
  // '/' leaves "", and the mount point is appended last.
  EXPECT_EQ(toolbox::cgroup_levels(*memory, "/docker/c1/job"),
            (std::vector<std::string>{"/sys/fs/cgroup/memory/job", "/sys/fs/cgroup/memory"}));
  EXPECT_EQ(toolbox::cgroup_levels(*unified, "/"),
            (std::vector<std::string>{"/sys/fs/cgroup/unified"}));
  // "/a/b" gives "/a/b", then "/a", then "", which ends the walk before the mount point.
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
  // v1 writes an unlimited quota as -1, which fails the positive check.
  EXPECT_EQ(toolbox::processors_of_quota("-1", "100000"), std::nullopt);
  EXPECT_EQ(toolbox::processors_of_quota("250000", "100000"), 3);
}

// `measure()` in a child whose `prepare` step ran first; nothing when that
// failed.
std::optional<uint64_t> in_child(const std::function<bool(pid_t)>& prepare,
                                 const std::function<uint64_t()>& measure) {
  // ready holds the child back until the parent's prepare step has acted on it; result carries the
  // 8-byte measurement back.
  int ready[2], result[2];
  if (pipe(ready) != 0) return std::nullopt;
  if (pipe(result) != 0) return std::nullopt;
  pid_t child = fork();
  if (child == 0) {
    char go;
    close(ready[1]);
    close(result[0]);
    // When prepare fails the parent closes ready without writing, so this read sees end of file
    // and the child exits 1.
    if (read(ready[0], &go, 1) != 1) _exit(1);
    uint64_t value = measure();
    // _exit skips atexit handlers and stdio flushing in the forked copy of the test process.
    _exit(write(result[1], &value, sizeof value) == sizeof value ? 0 : 1);
  }
  close(ready[0]);
  close(result[1]);
  // prepare runs in the parent with the child's pid, for steps such as setting its affinity or
  // moving it into a cgroup.
  bool prepared = prepare(child);
  if (prepared) (void)!write(ready[1], "g", 1);
  // Closed whether or not the byte went out, so the child never waits forever.
  close(ready[1]);
  uint64_t value = 0;
  // A child that exited before writing gives end of file here, so got is false.
  bool got = read(result[0], &value, sizeof value) == sizeof value;
  close(result[0]);
  int status = 0;
  waitpid(child, &status, 0);
  // Any failed step, a short read or an unclean exit makes the whole measurement nothing.
  if (!prepared || !got || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return value;
}

// usable_processors() in a child whose `prepare` step ran first; -1 when
// that failed.
int processors_in_child(const std::function<bool(pid_t)>& prepare) {
  std::optional<uint64_t> count = in_child(prepare, [] { return toolbox::usable_processors(); });
  return count ? static_cast<int>(*count) : -1;
}

TEST(CgroupLimits, AffinityAndQuotaOfTheProcess) {
  long online = sysconf(_SC_NPROCESSORS_ONLN);
  // With the mask cut to CPU 0, affinity_processors returns 1, and a quota can only lower that.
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
  // 50000 per 100000 is half a processor, which rounds up to 1.
  bool limited = cgroup.unified() ? cgroup.set("cpu.max", "50000 100000")
                                  : cgroup.set("cpu.cfs_period_us", "100000") &&
                                        cgroup.set("cpu.cfs_quota_us", "50000");
  ASSERT_TRUE(limited);
  EXPECT_EQ(processors_in_child([&](pid_t pid) { return cgroup.add(pid); }), 1);
}

TEST(CgroupLimits, MemoryFigures) {
  // v1 reports no limit as this large number; it is parsed as an ordinary limit, so the room is
  // that number less the usage.
  const uint64_t kV1Unlimited = 9223372036854771712u;
  const struct {
    const char* limit;
    const char* usage;
    std::optional<uint64_t> room;
  } kRooms[] = {
      {"max\n", "123456\n", std::nullopt},
      {"67108864\n", "1048576\n", 66060288},
      {"67108864", "67108864", 0},
      {"67108864\n", "70000000\n", 0},  // a limit lowered below the usage
      {"9223372036854771712\n", "43368448\n", kV1Unlimited - 43368448},
      {"67108864\n", "", 67108864},  // usage unreadable
      {"", "1", std::nullopt},
      {"-1\n", "1", std::nullopt},
      {"64M\n", "1", std::nullopt},
  };
  for (const auto& c : kRooms) {
    EXPECT_EQ(toolbox::cgroup_memory_room(c.limit, c.usage), c.room) << c.limit << " " << c.usage;
  }

  // "VmDataX" must not be taken for VmData, nor "VmPeak" for "Vm": the character after the name
  // has to be ':'.
  constexpr char kStatus[] =
      "Name:\tthawcat\n"
      "VmPeak:\t    6000 kB\n"
      "VmSize:\t    5856 kB\n"
      "VmRSS:\t    3000 kB\n"
      "VmData:\t     268 kB\n"
      "VmDataX:\t   1 kB\n"
      "Threads:\t1\n";
  const struct {
    const char* name;
    std::optional<uint64_t> bytes;
  } kFields[] = {
      {"VmSize", 5856 * 1024},  {"VmRSS", 3000 * 1024},    {"VmData", 268 * 1024},
      {"VmSwap", std::nullopt}, {"Threads", std::nullopt}, {"Vm", std::nullopt},
  };
  for (const auto& c : kFields)
    EXPECT_EQ(toolbox::status_bytes(kStatus, c.name), c.bytes) << c.name;
  EXPECT_EQ(toolbox::status_bytes("VmSize:\t  12 kB", "VmSize"), 12 * 1024);
  // Only a " kB" unit that ends the line is accepted.
  EXPECT_EQ(toolbox::status_bytes("VmSize:\t  12 MB\n", "VmSize"), std::nullopt);

  EXPECT_EQ(toolbox::rlimit_room(RLIM_INFINITY, 1000), std::nullopt);
  // 16 MiB less 6 MiB leaves 10 MiB; use of 20 MiB is over the limit and leaves 0.
  EXPECT_EQ(toolbox::rlimit_room(16 << 20, 6 << 20), 10u << 20);
  EXPECT_EQ(toolbox::rlimit_room(16 << 20, 20 << 20), 0u);

  toolbox::MemoryHeadroom room;
  EXPECT_EQ(room.smallest(), std::nullopt);
  room.physical = 24ull << 30;
  EXPECT_EQ(room.smallest(), 24ull << 30);
  // mappable needs address_space or data; physical alone does not count.
  EXPECT_EQ(room.mappable(), std::nullopt);
  room.data = 1ull << 30;
  room.cgroup = 64 << 20;
  EXPECT_EQ(room.smallest(), 64u << 20);
  EXPECT_EQ(room.mappable(), 1u << 30);
  room.address_space = 10 << 20;
  // address_space of 10 MiB is now below both the cgroup's 64 MiB and data's 1 GiB, so it wins in
  // both figures.
  EXPECT_EQ(room.smallest(), 10u << 20);
  EXPECT_EQ(room.mappable(), 10u << 20);
}

// The headroom of a process under an address-space limit, a data limit and
// a memory cgroup: each shows in its own figure, less what is already used.
TEST(CgroupLimits, MemoryHeadroomOfTheProcess) {
  TBTEST_SKIP_UNDER_EMULATION("address-space and data limits are not passed on to the kernel");
  constexpr uint64_t kLimit = 256 << 20;
  using Field = std::optional<uint64_t> toolbox::MemoryHeadroom::*;
  const struct {
    int resource;
    const char* used;  // what counts against it, in /proc/self/status
    Field field;
  } kLimits[] = {{RLIMIT_AS, "VmSize", &toolbox::MemoryHeadroom::address_space},
                 {RLIMIT_DATA, "VmData", &toolbox::MemoryHeadroom::data}};
  for (const auto& c : kLimits) {
    // The child limits itself to kLimit above what it uses (a sanitizer's
    // reservations included), then measures.
    std::optional<uint64_t> room = in_child(
        [](pid_t) { return true; },
        [&c] {
          std::optional<std::string> status = toolbox::read_small_file("/proc/self/status");
          std::optional<uint64_t> used = toolbox::status_bytes(status.value_or(""), c.used);
          // rlim_t is as wide as long where files are not built with 64-bit
          // offsets: a limit that does not fit fails the measurement.
          const uint64_t wanted = used.value_or(0) + kLimit;
          rlimit limit = {static_cast<rlim_t>(wanted), static_cast<rlim_t>(wanted)};
          // Returning 0 makes the bound check below fail instead of passing silently.
          if (!used || limit.rlim_cur != wanted || setrlimit(c.resource, &limit) != 0) {
            return uint64_t{0};
          }
          toolbox::MemoryHeadroom headroom = toolbox::memory_headroom();
          return headroom.physical ? (headroom.*c.field).value_or(0) : 0;
        });
    ASSERT_TRUE(room) << c.used;
    // Use only grows between reading status and memory_headroom, so the room is at most kLimit; it
    // must still be more than half of it.
    EXPECT_LE(*room, kLimit) << c.used;
    EXPECT_GT(*room, kLimit / 2) << c.used;
  }

  tbtest::TestCgroup cgroup("memory");
  if (!cgroup.why_not().empty()) GTEST_SKIP() << cgroup.why_not();
  // The cgroup's limit is kLimit in total, and the child is added before it measures, so its room
  // is kLimit less the whole cgroup's usage.
  ASSERT_TRUE(cgroup.set(cgroup.unified() ? "memory.max" : "memory.limit_in_bytes",
                         std::to_string(kLimit)));
  std::optional<uint64_t> room =
      in_child([&](pid_t pid) { return cgroup.add(pid); },
               [] { return toolbox::memory_headroom().cgroup.value_or(0); });
  ASSERT_TRUE(room);
  EXPECT_LE(*room, kLimit);
  EXPECT_GT(*room, kLimit / 2);
}

}  // namespace
