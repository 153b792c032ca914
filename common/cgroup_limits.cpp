// SPDX-License-Identifier: GPL-2.0-or-later
// Reading the limits a process lives under: /proc/self/cgroup names its
// cgroups, /proc/self/mountinfo says where each hierarchy is mounted, and
// the control files along the way hold the limits; getrlimit and
// /proc/self/status give the resource limits and what counts against them.
#include "cgroup_limits.hpp"

#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>

namespace toolbox {
namespace {

// Control and /proc files are small; a larger one is not what we expect.
constexpr size_t kSmallFileMax = 1 << 20;
// Processors asked about when the affinity mask is larger than the default
// cpu_set_t: the kernel says EINVAL for a mask too small for its CPUs.
constexpr int kAffinityProcessorsMax = 1 << 16;
// Read size for those files.
constexpr size_t kReadChunk = 4096;

// Calls `line_fn` with each line of `text`.
template <typename Fn>
void for_each_line(std::string_view text, Fn line_fn) {
  while (!text.empty()) {
    size_t end = text.find('\n');
    line_fn(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
}

// The blank-separated field `index` of `line`, or an empty view.
std::string_view field(std::string_view line, int index) {
  size_t at = 0;
  for (int i = 0;; ++i) {
    at = line.find_first_not_of(' ', at);
    if (at == std::string_view::npos) return {};
    size_t end = std::min(line.find(' ', at), line.size());
    if (i == index) return line.substr(at, end - at);
    at = end;
  }
}

// True when the comma-separated `list` holds `item`.
bool list_has(std::string_view list, std::string_view item) {
  for (;;) {
    size_t comma = list.find(',');
    if (list.substr(0, comma) == item) return true;
    if (comma == std::string_view::npos) return false;
    list.remove_prefix(comma + 1);
  }
}

std::optional<long long> to_number(std::string_view text) {
  long long value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// A whole text that is one unsigned number, a trailing newline allowed.
std::optional<uint64_t> to_unsigned(std::string_view text) {
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The smaller of `a` and `b`, either of which may be unknown.
std::optional<uint64_t> smaller(std::optional<uint64_t> a, std::optional<uint64_t> b) {
  if (!a) return b;
  if (!b) return a;
  return std::min(*a, *b);
}

// Room under one resource limit, with `used` from /proc/self/status.
std::optional<uint64_t> room_under(int resource, std::optional<uint64_t> used) {
  rlimit limit;
  if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
  return rlimit_room(limit.rlim_cur, used.value_or(0));
}

int affinity_processors() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return CPU_COUNT(&set);
  // More processors than a cpu_set_t holds: ask again with a mask to fit.
  size_t size = CPU_ALLOC_SIZE(kAffinityProcessorsMax);
  cpu_set_t* large = CPU_ALLOC(kAffinityProcessorsMax);
  int count = 0;
  if (large != nullptr && sched_getaffinity(0, size, large) == 0) count = CPU_COUNT_S(size, large);
  CPU_FREE(large);
  if (count > 0) return count;
  long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<int>(online) : 1;
}

}  // namespace

std::optional<std::string> cgroup_path(std::string_view proc_self_cgroup,
                                       std::string_view controller) {
  std::optional<std::string> path;
  for_each_line(proc_self_cgroup, [&](std::string_view line) {
    // hierarchy-ID:controller-list:path; the unified hierarchy is 0 with no
    // controllers named.
    size_t first = line.find(':');
    if (first == std::string_view::npos || path) return;
    size_t second = line.find(':', first + 1);
    if (second == std::string_view::npos) return;
    std::string_view controllers = line.substr(first + 1, second - first - 1);
    bool unified = line.substr(0, first) == "0" && controllers.empty();
    if (controller.empty() ? unified : list_has(controllers, controller)) {
      path = std::string(line.substr(second + 1));
    }
  });
  return path;
}

std::optional<CgroupMount> cgroup_mount(std::string_view mountinfo, std::string_view controller) {
  std::optional<CgroupMount> mount;
  for_each_line(mountinfo, [&](std::string_view line) {
    // id parent major:minor root mount-point options [optional...] - type
    // source super-options
    size_t dash = line.find(" - ");
    if (dash == std::string_view::npos || mount) return;
    std::string_view tail = line.substr(dash + 3);
    std::string_view type = field(tail, 0);
    bool match = controller.empty() ? type == "cgroup2"
                                    : type == "cgroup" && list_has(field(tail, 2), controller);
    if (match) mount = CgroupMount{std::string(field(line, 3)), std::string(field(line, 4))};
  });
  return mount;
}

std::vector<std::string> cgroup_levels(const CgroupMount& mount, const std::string& path) {
  // Inside a cgroup namespace, or with a sub-tree mounted, the path is seen
  // from the mount's root.
  std::string below = path;
  if (mount.root != "/" && below.rfind(mount.root, 0) == 0) below.erase(0, mount.root.size());
  std::vector<std::string> levels;
  while (!below.empty() && below != "/") {
    levels.push_back(mount.mount_point + below);
    below.erase(below.rfind('/'));
  }
  levels.push_back(mount.mount_point);
  return levels;
}

void for_each_cgroup_level(std::string_view v1_controller,
                           const std::function<void(const std::string& dir, bool unified)>& visit) {
  std::optional<std::string> cgroups = read_small_file("/proc/self/cgroup");
  std::optional<std::string> mountinfo = read_small_file("/proc/self/mountinfo");
  if (!cgroups || !mountinfo) return;
  for (std::string_view controller : {v1_controller, std::string_view()}) {
    std::optional<std::string> path = cgroup_path(*cgroups, controller);
    std::optional<CgroupMount> mount = cgroup_mount(*mountinfo, controller);
    if (!path || !mount) continue;
    for (const std::string& dir : cgroup_levels(*mount, *path)) visit(dir, controller.empty());
  }
}

std::optional<int> processors_of_quota(std::string_view quota, std::string_view period) {
  std::optional<long long> q = to_number(quota);
  std::optional<long long> p = to_number(period);
  if (!q || !p || *q <= 0 || *p <= 0) return std::nullopt;
  long long count = (*q + *p - 1) / *p;
  return static_cast<int>(std::min<long long>(count, kAffinityProcessorsMax));
}

std::optional<int> processors_of_cpu_max(std::string_view cpu_max) {
  if (!cpu_max.empty() && cpu_max.back() == '\n') cpu_max.remove_suffix(1);
  return processors_of_quota(field(cpu_max, 0), field(cpu_max, 1));
}

int usable_processors() {
  int count = affinity_processors();
  for_each_cgroup_level("cpu", [&](const std::string& dir, bool unified) {
    std::optional<int> allowed;
    if (unified) {
      if (std::optional<std::string> text = read_small_file(dir + "/cpu.max")) {
        allowed = processors_of_cpu_max(*text);
      }
    } else {
      std::optional<std::string> quota = read_small_file(dir + "/cpu.cfs_quota_us");
      std::optional<std::string> period = read_small_file(dir + "/cpu.cfs_period_us");
      if (quota && period) {
        auto trim = [](const std::string& s) {
          return std::string_view(s).substr(0, s.find('\n'));
        };
        allowed = processors_of_quota(trim(*quota), trim(*period));
      }
    }
    if (allowed) count = std::min(count, *allowed);
  });
  return std::max(count, 1);
}

std::optional<uint64_t> cgroup_memory_room(std::string_view limit, std::string_view usage) {
  std::optional<uint64_t> max = to_unsigned(limit);
  if (!max) return std::nullopt;
  uint64_t used = to_unsigned(usage).value_or(0);
  return used < *max ? *max - used : 0;
}

std::optional<uint64_t> status_bytes(std::string_view status, std::string_view name) {
  std::optional<uint64_t> bytes;
  for_each_line(status, [&](std::string_view line) {
    if (bytes || line.size() <= name.size() || line[name.size()] != ':' ||
        line.substr(0, name.size()) != name) {
      return;
    }
    // "Name:" then blanks or tabs, the number and " kB".
    std::string_view rest = line.substr(name.size() + 1);
    size_t start = rest.find_first_not_of(" \t");
    if (start == std::string_view::npos) return;
    rest.remove_prefix(start);
    size_t unit = rest.find(" kB");
    if (unit == std::string_view::npos || unit + 3 != rest.size()) return;
    std::optional<uint64_t> kib = to_unsigned(rest.substr(0, unit));
    if (kib && *kib <= UINT64_MAX / 1024) bytes = *kib * 1024;
  });
  return bytes;
}

std::optional<uint64_t> rlimit_room(uint64_t limit, uint64_t used) {
  if (limit == RLIM_INFINITY) return std::nullopt;
  return used < limit ? limit - used : 0;
}

std::optional<uint64_t> MemoryHeadroom::smallest() const {
  return smaller(smaller(physical, cgroup), mappable());
}

std::optional<uint64_t> MemoryHeadroom::mappable() const { return smaller(address_space, data); }

MemoryHeadroom memory_headroom() {
  MemoryHeadroom room;
  std::string status = read_small_file("/proc/self/status").value_or("");
  long pages = sysconf(_SC_PHYS_PAGES);
  long page_size = sysconf(_SC_PAGESIZE);
  if (pages > 0 && page_size > 0) {
    uint64_t physical = static_cast<uint64_t>(pages) * static_cast<uint64_t>(page_size);
    uint64_t resident = status_bytes(status, "VmRSS").value_or(0);
    room.physical = resident < physical ? physical - resident : 0;
  }
  for_each_cgroup_level("memory", [&](const std::string& dir, bool unified) {
    std::optional<std::string> limit =
        read_small_file(dir + (unified ? "/memory.max" : "/memory.limit_in_bytes"));
    std::optional<std::string> usage =
        read_small_file(dir + (unified ? "/memory.current" : "/memory.usage_in_bytes"));
    if (limit) room.cgroup = smaller(room.cgroup, cgroup_memory_room(*limit, usage.value_or("")));
  });
  room.address_space = room_under(RLIMIT_AS, status_bytes(status, "VmSize"));
  room.data = room_under(RLIMIT_DATA, status_bytes(status, "VmData"));
  return room;
}

std::optional<std::string> read_small_file(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buffer[kReadChunk];
  for (;;) {
    ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0 || text.size() + got > kSmallFileMax) {
      close(fd);
      if (got != 0) return std::nullopt;
      return text;
    }
    text.append(buffer, got);
  }
}

}  // namespace toolbox
