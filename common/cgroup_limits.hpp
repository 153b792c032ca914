// SPDX-License-Identifier: GPL-2.0-or-later
// What the process may use, as opposed to what the machine has: the
// processors of its affinity mask and cgroup CPU quota, the memory left under
// its cgroup and resource limits, and the cgroup directories (v1 and v2)
// whose limits apply to it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace toolbox {

/// Path of the process's cgroup in the hierarchy that has `controller`, read
/// from the text of /proc/self/cgroup. An empty `controller` asks for the
/// unified (v2) hierarchy. Nothing when the process is in no such hierarchy.
std::optional<std::string> cgroup_path(std::string_view proc_self_cgroup,
                                       std::string_view controller);

/// Where a cgroup hierarchy is mounted: the hierarchy's own path that the
/// mount shows (its root field) and the mount point.
struct CgroupMount {
  std::string root;         // "/" unless only part of the hierarchy is mounted
  std::string mount_point;  // e.g. /sys/fs/cgroup/memory
};

/// The mount of the hierarchy with `controller` (v1), or of the unified
/// hierarchy for an empty `controller`, from the text of /proc/self/mountinfo.
std::optional<CgroupMount> cgroup_mount(std::string_view mountinfo, std::string_view controller);

/// The directories of `path` under `mount`, nearest first: the cgroup itself,
/// then each ancestor up to the mount point. A limit set on any of them
/// applies, so the smallest one counts.
std::vector<std::string> cgroup_levels(const CgroupMount& mount, const std::string& path);

/// Calls `visit(dir, unified)` for every level (cgroup_levels) of the
/// process's own cgroup, first in the v1 hierarchy of `v1_controller`, then in
/// the unified hierarchy; the levels of a hierarchy that is not mounted are
/// skipped.
void for_each_cgroup_level(std::string_view v1_controller,
                           const std::function<void(const std::string& dir, bool unified)>& visit);

/// Processors a CPU quota of `quota` per `period` (same unit) allows, rounded
/// up; nothing for an unlimited quota (v2 "max", v1 -1) or an unreadable one.
std::optional<int> processors_of_quota(std::string_view quota, std::string_view period);

/// Splits a v2 cpu.max text ("max 100000", "150000 100000") and returns
/// processors_of_quota of its two fields.
std::optional<int> processors_of_cpu_max(std::string_view cpu_max);

/// Processors the process may use: those of its affinity mask, lowered to the
/// smallest CPU quota of its cgroups; at least 1.
int usable_processors();

/// Room in bytes left under a cgroup memory limit: `limit` (the text of v2
/// memory.max or v1 memory.limit_in_bytes) less `usage` (memory.current or
/// memory.usage_in_bytes), 0 when the usage has reached it. Nothing for no
/// limit (v2 "max") or an unreadable text. v1 shows no limit as a huge
/// number, which simply never is the smallest.
std::optional<uint64_t> cgroup_memory_room(std::string_view limit, std::string_view usage);

/// A size field of /proc/self/status such as "VmSize:     5856 kB", in
/// bytes; nothing when `status` lacks the field `name` or it is unreadable.
std::optional<uint64_t> status_bytes(std::string_view status, std::string_view name);

/// Room left under a resource limit of `limit` bytes when `used` bytes count
/// against it: nothing for RLIM_INFINITY, 0 when the use has reached it.
std::optional<uint64_t> rlimit_room(uint64_t limit, uint64_t used);

/// Memory the process may still take, by each limit that sets it; nothing
/// where that limit is not set or cannot be read.
struct MemoryHeadroom {
  std::optional<uint64_t> physical;       // physical memory less the process's resident set
  std::optional<uint64_t> cgroup;         // smallest room under a memory limit of its cgroups
  std::optional<uint64_t> address_space;  // RLIMIT_AS less the address space mapped (VmSize)
  std::optional<uint64_t> data;           // RLIMIT_DATA less the private writable mappings (VmData)

  /// The smallest of the four; nothing when none is known.
  std::optional<uint64_t> smallest() const;
  /// The smallest of address_space and data: room for mappings that are
  /// reserved rather than used, such as thread stacks; nothing when neither
  /// limit is set.
  std::optional<uint64_t> mappable() const;
};

/// The process's headroom now: physical memory, the memory limits of its
/// cgroups (v1 memory.limit_in_bytes and v2 memory.max, at every level up to
/// the root, since a limit on any ancestor applies), RLIMIT_AS and
/// RLIMIT_DATA, each less what the process (for a cgroup: the whole cgroup)
/// already uses.
MemoryHeadroom memory_headroom();

/// The whole contents of a small file such as one of /proc or a cgroup
/// control file; nothing when it cannot be read.
std::optional<std::string> read_small_file(const std::string& path);

}  // namespace toolbox
