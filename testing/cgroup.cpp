// SPDX-License-Identifier: GPL-2.0-or-later
// TestCgroup: a directory made below the process's own cgroup, control
// files written, removed at the end.
#include "cgroup.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "cgroup_limits.hpp"

namespace tbtest {
namespace {

// Opens the file with truncation, writes the value and flushes, so an error from writing the
// control file shows up in the returned stream state and not only when the file is closed.
bool write_text(const std::string& path, const std::string& value) {
  std::ofstream out(path);
  out << value;
  out.flush();
  return static_cast<bool>(out);
}

}  // namespace

TestCgroup::TestCgroup(const std::string& controller) {
  std::string own_v1, own_unified;
  // Keeps only the first directory reported for each kind of hierarchy, v1 or unified.
  toolbox::for_each_cgroup_level(controller, [&](const std::string& dir, bool unified) {
    std::string& own = unified ? own_unified : own_v1;
    if (own.empty()) own = dir;
  });
  if (own_v1.empty() && own_unified.empty()) {
    why_not_ = "no cgroup hierarchy with the " + controller + " controller is mounted";
    return;
  }
  // A v1 hierarchy is used whenever one was found; the unified one is used only when no v1
  // hierarchy has the controller.
  unified_ = own_v1.empty();
  std::string parent = unified_ ? own_unified : own_v1;
  // The process id keeps the names of test processes running at the same time apart.
  std::string dir = parent + "/toolbox-test-" + std::to_string(getpid());
  if (mkdir(dir.c_str(), 0755) != 0) {
    why_not_ = "cannot make a cgroup in " + parent + ": " + std::strerror(errno);
    return;
  }
  dir_ = dir;
  if (unified_) {
    // The controller must be handed down from the parent to be usable.
    write_text(parent + "/cgroup.subtree_control", "+" + controller);
    // The result of the write is not checked; success is judged by whether the controller appears
    // in the new cgroup's list.
    std::ifstream in(dir_ + "/cgroup.controllers");
    std::string available((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (available.find(controller) == std::string::npos) {
      why_not_ = "the " + controller + " controller cannot be enabled below " + parent;
    }
  }
}

TestCgroup::~TestCgroup() {
  // Removal fails while processes remain in the cgroup, and that error is ignored.
  if (!dir_.empty()) rmdir(dir_.c_str());
}

bool TestCgroup::set(const std::string& name, const std::string& value) const {
  // Returns false at once when construction made no directory.
  return !dir_.empty() && write_text(dir_ + "/" + name, value);
}

// Writing a pid to cgroup.procs moves that process into this cgroup.
bool TestCgroup::add(pid_t pid) const { return set("cgroup.procs", std::to_string(pid)); }

}  // namespace tbtest
