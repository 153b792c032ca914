// SPDX-License-Identifier: GPL-2.0-or-later
// Image builders for the ext2-family tools' tests.
#include "fs_image.hpp"

#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>

namespace tbtest {
namespace {

// Moves the test process, once, into a mount namespace of its own whose
// mounts propagate nowhere. A loop file system mounted in a shared namespace
// is copied into every mount namespace created anywhere while it is mounted
// (tests beside this one make them all the time), and such a copy keeps the
// file system alive after our own unmount: it is then neither written back
// nor mountable again. Here nobody else can copy it, and it goes with the
// process at the latest. Must run before the process starts a thread:
// unshare(CLONE_NEWNS) refuses a process that shares its file-system state.
bool enter_private_mount_namespace(std::string* error) {
  static bool entered = false;
  if (entered) return true;
  if (unshare(CLONE_NEWNS) != 0) {
    *error = std::string("unshare(CLONE_NEWNS): ") + std::strerror(errno);
    return false;
  }
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    *error = std::string("making / private: ") + std::strerror(errno);
    return false;
  }
  entered = true;
  return true;
}

}  // namespace

RunResult make_ext_image(const std::string& path, unsigned long long size_kib,
                         const std::string& options) {
  return sh("mke2fs -q -F " + options + " " + shell_quote(path) + " " + std::to_string(size_kib) +
            "k 2>&1");
}

RunResult debugfs_write(const std::string& image, const std::vector<std::string>& commands) {
  RunSpec job;
  job.program = "debugfs";
  job.args = {"-w", "-f", "-", image};
  for (const std::string& c : commands) job.input += c + "\n";
  return run(job);
}

RunResult debugfs_read(const std::string& image, const std::string& request) {
  return run("debugfs", {"-R", request, image});
}

LoopDevice::LoopDevice(const std::string& image) {
  RunResult r = run("losetup", {"--find", "--show", image});
  if (r.status == 0 && !r.out.empty()) {
    device_ = r.out.substr(0, r.out.find('\n'));
  } else {
    error_ = r.err;
  }
}

LoopDevice::~LoopDevice() {
  unmount();
  if (!device_.empty()) run("losetup", {"-d", device_});
}

bool LoopDevice::mount(const std::string& dir, const std::string& options) {
  if (!enter_private_mount_namespace(&error_)) return false;
  std::vector<std::string> args;
  if (!options.empty()) args = {"-o", options};
  args.push_back(device_);
  args.push_back(dir);
  RunResult r = run("mount", args);
  if (r.status != 0) {
    error_ = r.err;
    return false;
  }
  mount_point_ = dir;
  return true;
}

bool LoopDevice::unmount() {
  if (mount_point_.empty()) return true;
  RunResult r = run("umount", {mount_point_});
  if (r.status != 0) {
    error_ = r.err;
    return false;
  }
  mount_point_.clear();
  return true;
}

}  // namespace tbtest
