// SPDX-License-Identifier: GPL-2.0-or-later
// A cgroup of a test's own, below the test process's cgroup, to run a
// program under a CPU quota or a memory limit.
#pragma once

#include <sys/types.h>

#include <string>

namespace tbtest {

/// A new cgroup below the test process's own in the hierarchy of
/// `controller` ("cpu", "memory"): v1 where that controller has a hierarchy
/// of its own, the unified hierarchy otherwise. Removed when the object goes
/// out of scope (its processes must have ended by then).
class TestCgroup {
 public:
  explicit TestCgroup(const std::string& controller);
  ~TestCgroup();
  TestCgroup(const TestCgroup&) = delete;
  TestCgroup& operator=(const TestCgroup&) = delete;

  /// Empty when the cgroup exists; otherwise why it could not be made (for
  /// GTEST_SKIP).
  const std::string& why_not() const { return why_not_; }
  /// The cgroup's directory, where its control files are read (and what
  /// RunSpec::cgroup takes); empty when it could not be made.
  const std::string& dir() const { return dir_; }
  /// True for a cgroup of the unified (v2) hierarchy.
  bool unified() const { return unified_; }
  /// Writes `value` to the control file `name` of the cgroup.
  bool set(const std::string& name, const std::string& value) const;
  /// Moves process `pid` into the cgroup.
  bool add(pid_t pid) const;

 private:
  std::string dir_;
  std::string why_not_;
  bool unified_ = false;
};

}  // namespace tbtest
