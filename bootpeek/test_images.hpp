// SPDX-License-Identifier: GPL-2.0-or-later
// Test helper of bootpeek: small ext2/3/4 images whose /etc/fstab holds
// chosen bytes, made with mke2fs -d from a directory tree.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "fs_image.hpp"
#include "run.hpp"

namespace bootpeek_test {

/// What /etc looks like inside the image.
enum class EtcShape {
  kFstabFile,       // etc/fstab is a regular file holding the given text
  kNoFstab,         // etc exists, etc/fstab does not
  kFstabDirectory,  // etc/fstab is a directory
  kEtcIsFile,       // etc itself is a regular file
  kFstabSymlink,    // etc/fstab is a symbolic link to etc/fstab.real
};

/// Size of the test images; small, yet room for a journal and a 64 KiB file.
constexpr unsigned long long kImageKib = 4096;

/// Makes `dir/<name>.img` as a `fs_type` file system (ext2, ext3 or ext4)
/// holding etc/fstab with `fstab`, then runs `debugfs` commands on it. Fails
/// the current test on error.
inline std::string make_image(const tbtest::TempDir& dir, const std::string& name,
                              const std::string& fs_type, const std::string& fstab,
                              EtcShape shape = EtcShape::kFstabFile,
                              const std::string& extra_options = "",
                              const std::vector<std::string>& debugfs = {}) {
  const std::string tree = dir.file(name + ".tree");
  const std::string image = dir.file(name + ".img");
  mkdir(tree.c_str(), 0755);
  switch (shape) {
    case EtcShape::kFstabFile:
      mkdir((tree + "/etc").c_str(), 0755);
      EXPECT_TRUE(tbtest::write_file(tree + "/etc/fstab", fstab));
      break;
    case EtcShape::kNoFstab:
      mkdir((tree + "/etc").c_str(), 0755);
      EXPECT_TRUE(tbtest::write_file(tree + "/etc/hostname", "box\n"));
      break;
    case EtcShape::kFstabDirectory:
      mkdir((tree + "/etc").c_str(), 0755);
      mkdir((tree + "/etc/fstab").c_str(), 0755);
      // A name inside that would read as a root entry if the directory's raw
      // blocks were taken for text.
      EXPECT_TRUE(tbtest::write_file(tree + "/etc/fstab/x \\057 ext4", ""));
      break;
    case EtcShape::kFstabSymlink:
      mkdir((tree + "/etc").c_str(), 0755);
      EXPECT_TRUE(tbtest::write_file(tree + "/etc/fstab.real", fstab));
      EXPECT_EQ(symlink("fstab.real", (tree + "/etc/fstab").c_str()), 0);
      break;
    case EtcShape::kEtcIsFile:
      EXPECT_TRUE(tbtest::write_file(tree + "/etc", fstab));
      break;
  }
  tbtest::RunResult r = tbtest::make_ext_image(
      image, kImageKib, "-t " + fs_type + " " + extra_options + " -d " + tbtest::shell_quote(tree));
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  if (!debugfs.empty()) {
    r = tbtest::debugfs_write(image, debugfs);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
  }
  return image;
}

}  // namespace bootpeek_test
