// SPDX-License-Identifier: GPL-2.0-or-later
// Test support for file-system images: make ext2/3/4 images with mke2fs,
// shape them with debugfs, and attach them to loop devices.
#pragma once

#include <string>
#include <vector>

#include "run.hpp"

namespace tbtest {

/// Makes an image file of `size_kib` KiB at `path` with
/// `mke2fs -q -F <options> path <size_kib>k`. Returns the mke2fs result.
RunResult make_ext_image(const std::string& path, unsigned long long size_kib,
                         const std::string& options);

/// Runs `debugfs -w -f -` on `image` with `commands` (one per line) on its
/// standard input. Returns the debugfs result.
RunResult debugfs_write(const std::string& image, const std::vector<std::string>& commands);

/// Runs `debugfs -R <request> image` read-only.
RunResult debugfs_read(const std::string& image, const std::string& request);

/// A loop device attached to an image for the life of the object (root only).
/// The device is detached, and anything mounted by mount() unmounted, in the
/// destructor, also when the test fails. The first mount() moves the test
/// process into a private mount namespace of its own for the rest of its life,
/// so that no mount namespace made elsewhere holds on to the file system after
/// unmount(); the programs the test runs inherit that namespace.
class LoopDevice {
 public:
  explicit LoopDevice(const std::string& image);
  ~LoopDevice();
  LoopDevice(const LoopDevice&) = delete;
  LoopDevice& operator=(const LoopDevice&) = delete;
  /// The /dev/loopN path, or "" when losetup failed (see error()).
  const std::string& device() const { return device_; }
  const std::string& error() const { return error_; }
  /// Mounts the device on `dir` with `options` (for `mount -o`) inside the
  /// test's own mount namespace (see above); true on success.
  bool mount(const std::string& dir, const std::string& options = "");
  /// Unmounts what mount() mounted; true on success or when nothing was mounted.
  bool unmount();

 private:
  std::string device_;
  std::string error_;
  std::string mount_point_;
};

}  // namespace tbtest
