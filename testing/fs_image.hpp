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

/// One kind of ext2/3/4 file system as mke2fs makes it, for tables of tests
/// that run over every feature.
struct FeatureImage {
  std::string name;     // what the row is called in test output
  std::string fs_type;  // ext2, ext3 or ext4: the type its /etc/fstab gives "/"
  std::string mke2fs;   // mke2fs options, -t included
  // debugfs -w commands run after mke2fs; "@payload" stands for the path of
  // a file of 8 KiB (an attribute value, a journal block).
  std::vector<std::string> debugfs;
};

/// Size of a feature image: room for a journal and a few groups of 1 KiB
/// blocks, and a few blocks of 64 KiB.
constexpr unsigned long long kFeatureImageKib = 32768;

/// Every row: bigalloc with several cluster sizes, inline_data, ea_inode,
/// meta_bg, flex_bg off, huge_file, 64bit and 32-bit block numbers, 1 KiB
/// and 64 KiB blocks, block maps instead of extents, an unreplayed journal.
const std::vector<FeatureImage>& feature_images();

/// The /etc/fstab of a feature image whose root line names `fs_type`.
std::string feature_fstab(const std::string& fs_type);

/// Makes `path` as `row` describes, holding /etc/fstab (feature_fstab) and a
/// few files. Scratch files go beside it. Returns "" or what failed.
std::string make_feature_image(const FeatureImage& row, const std::string& path);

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
