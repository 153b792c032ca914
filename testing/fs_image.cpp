// SPDX-License-Identifier: GPL-2.0-or-later
// Image builders for the ext2-family tools' tests.
#include "fs_image.hpp"

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>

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

const std::vector<FeatureImage>& feature_images() {
  // A journal transaction left in the log: the file system needs recovery.
  const std::vector<std::string> unreplayed = {"jo", "jw -b 5000 @payload", "jc"};
  const std::vector<std::string> big_attribute = {"ea_set -f @payload etc/fstab user.big"};
  static const std::vector<FeatureImage> rows = {
      {"ext2", "ext2", "-t ext2 -b 4096", {}},
      {"ext3 with 1 KiB blocks", "ext3", "-t ext3 -b 1024", {}},
      {"ext4 defaults", "ext4", "-t ext4", {}},
      {"bigalloc, 16 KiB clusters", "ext4", "-t ext4 -b 4096 -O bigalloc -C 16384", {}},
      {"bigalloc, 64 KiB clusters", "ext4", "-t ext4 -b 4096 -O bigalloc -C 65536", {}},
      {"bigalloc, 256 KiB clusters", "ext4", "-t ext4 -b 4096 -O bigalloc -C 262144", {}},
      {"bigalloc, 1 KiB blocks", "ext4", "-t ext4 -b 1024 -O bigalloc -C 16384", {}},
      {"inline_data", "ext4", "-t ext4 -b 4096 -O inline_data", {}},
      {"ea_inode", "ext4", "-t ext4 -b 4096 -O ea_inode", big_attribute},
      {"inline_data and ea_inode", "ext4", "-t ext4 -b 1024 -O inline_data,ea_inode",
       big_attribute},
      {"meta_bg", "ext4", "-t ext4 -b 1024 -g 1024 -O meta_bg,^resize_inode", {}},
      {"flex_bg off", "ext4", "-t ext4 -b 1024 -O ^flex_bg", {}},
      {"huge_file", "ext4", "-t ext4 -b 4096 -O huge_file,^metadata_csum", {}},
      {"64bit", "ext4", "-t ext4 -b 1024 -O 64bit", {}},
      {"32-bit block numbers", "ext4", "-t ext4 -b 4096 -O ^64bit", {}},
      {"64 KiB blocks", "ext4", "-t ext4 -b 65536", {}},
      {"block maps", "ext4", "-t ext4 -b 4096 -O ^extent,^64bit", {}},
      {"needs_recovery", "ext4", "-t ext4 -b 4096", unreplayed},
      {"ext3 needs_recovery", "ext3", "-t ext3 -b 1024", unreplayed},
  };
  return rows;
}

std::string feature_fstab(const std::string& fs_type) {
  // Over 60 bytes, so that kept in the inode it spills out of i_block into
  // the inode's attribute space.
  return "LABEL=root / " + fs_type + " defaults 0 1\n/dev/sda2 /home ext2 defaults 0 2\n";
}

std::string make_feature_image(const FeatureImage& row, const std::string& path) {
  const std::string tree = path + ".tree";
  const std::string payload = path + ".payload";
  mkdir(tree.c_str(), 0755);
  mkdir((tree + "/etc").c_str(), 0755);
  mkdir((tree + "/var").c_str(), 0755);
  if (!write_file(tree + "/etc/fstab", feature_fstab(row.fs_type)) ||
      !write_file(tree + "/etc/hostname", "box\n") ||
      !write_file(tree + "/var/log", std::string(70000, 'l')) ||
      !write_file(payload, std::string(8192, 'p')))
    return "cannot write the tree of " + path;
  RunResult r = make_ext_image(path, kFeatureImageKib, row.mke2fs + " -d " + shell_quote(tree));
  if (r.status != 0) return "mke2fs " + row.mke2fs + ": " + r.out;
  if (row.debugfs.empty()) return "";
  std::vector<std::string> commands;
  for (std::string c : row.debugfs) {
    size_t at = c.find("@payload");
    if (at != std::string::npos) c.replace(at, 8, payload);
    commands.push_back(c);
  }
  r = debugfs_write(path, commands);
  if (r.status != 0) return "debugfs: " + r.err;
  return "";
}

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
