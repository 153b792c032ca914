// SPDX-License-Identifier: GPL-2.0-or-later
// Reading /etc/fstab out of an unmounted ext2-family file system through
// libext2fs, never writing to it.
#include "filesystem.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace bootpeek {
namespace {

// /etc/fstab, one name at a time, so that a link in either place is followed.
constexpr char kEtcName[] = "etc";
constexpr char kFstabName[] = "fstab";
// Links within links, as deep as the library itself follows them.
constexpr int kMaxNestedLinks = 8;
// Links followed for one name in all: a path of many links, each to a path
// of many links, would otherwise take years to walk.
constexpr int kMaxLinksFollowed = 64;

// Links seen while one name is resolved.
struct LinkBudget {
  int followed = 0;
};

errcode_t follow(ext2_filsys fs, ext2_ino_t dir, ext2_ino_t ino, int depth, LinkBudget* budget,
                 ext2_ino_t* out);

// Reads the target of the symbolic link `ino`. Its recorded length must fit
// where the target is kept: below one block, and for a link kept in the
// inode's inline data no shorter than that data. The library's own link
// following trusts the length and reads (or, for inline data, writes) past
// its buffer otherwise; here such a link is EXT2_ET_INODE_CORRUPTED.
errcode_t read_link(ext2_filsys fs, ext2_ino_t ino, ext2_inode* inode, std::string* target) {
  const uint64_t size = EXT2_I_SIZE(inode);
  if (size == 0 || size >= fs->blocksize) return EXT2_ET_INODE_CORRUPTED;
  if (ext2fs_is_fast_symlink(inode)) {
    target->assign(reinterpret_cast<const char*>(inode->i_block), size);
    return 0;
  }
  if (inode->i_flags & EXT4_INLINE_DATA_FL) {
    size_t inline_size = 0;
    errcode_t code = ext2fs_inline_data_size(fs, ino, &inline_size);
    if (code != 0) return code;
    if (inline_size > size) return EXT2_ET_INODE_CORRUPTED;
  }
  ext2_file_t file = nullptr;
  errcode_t code = ext2fs_file_open2(fs, ino, inode, 0, &file);
  if (code != 0) return code;
  target->assign(size, '\0');
  unsigned int got = 0;
  code = ext2fs_file_read(file, target->data(), static_cast<unsigned int>(size), &got);
  errcode_t closed = ext2fs_file_close(file);
  if (code == 0) code = closed;
  target->resize(got);
  return code;
}

// Walks `path` from directory `dir` (from the root when it starts with "/"),
// following every link on the way at nesting depth `depth`.
errcode_t resolve(ext2_filsys fs, ext2_ino_t dir, const std::string& path, int depth,
                  LinkBudget* budget, ext2_ino_t* out) {
  if (!path.empty() && path[0] == '/') dir = EXT2_ROOT_INO;
  size_t pos = 0;
  while (pos < path.size()) {
    size_t end = path.find('/', pos);
    if (end == std::string::npos) end = path.size();
    if (end > pos) {
      ext2_ino_t found = 0;
      errcode_t code =
          ext2fs_lookup(fs, dir, path.data() + pos, static_cast<int>(end - pos), nullptr, &found);
      if (code == 0) code = follow(fs, dir, found, depth, budget, &dir);
      if (code != 0) return code;
    }
    pos = end + 1;
  }
  *out = dir;
  return 0;
}

// `ino`, found in directory `dir`, or what it leads to when it is a link.
errcode_t follow(ext2_filsys fs, ext2_ino_t dir, ext2_ino_t ino, int depth, LinkBudget* budget,
                 ext2_ino_t* out) {
  struct ext2_inode inode {};
  errcode_t code = ext2fs_read_inode(fs, ino, &inode);
  if (code != 0) return code;
  if (!LINUX_S_ISLNK(inode.i_mode)) {
    *out = ino;
    return 0;
  }
  if (depth >= kMaxNestedLinks || ++budget->followed > kMaxLinksFollowed)
    return EXT2_ET_SYMLINK_LOOP;
  std::string target;
  code = read_link(fs, ino, &inode, &target);
  if (code != 0) return code;
  return resolve(fs, dir, target, depth + 1, budget, out);
}

// Looks `name` up in directory `dir`; a symbolic link found there is followed
// from `dir`, absolute targets from the root directory. A name that is not
// there is EXT2_ET_FILE_NOT_FOUND, a link whose target is not there
// kDanglingLink.
errcode_t look_up(ext2_filsys fs, ext2_ino_t dir, const char* name, ext2_ino_t* ino) {
  ext2_ino_t found = 0;
  errcode_t code = ext2fs_lookup(fs, dir, name, std::strlen(name), nullptr, &found);
  if (code != 0) return code;
  LinkBudget budget;
  code = follow(fs, dir, found, 0, &budget, ino);
  return code == EXT2_ET_FILE_NOT_FOUND ? kDanglingLink : code;
}

// Reads the whole file in one call. On failure the file is closed unless the
// failing call was the close itself, after which the handle is gone.
errcode_t read_file(ext2_filsys fs, ext2_ino_t ino, uint32_t size, FstabText* text) {
  ext2_file_t file = nullptr;
  errcode_t code = ext2fs_file_open(fs, ino, 0, &file);
  if (code != 0) return code;
  unsigned int got = 0;
  code = ext2fs_file_read(file, text->data.get(), size, &got);
  if (code != 0) {
    ext2fs_file_close(file);
    return code;
  }
  code = ext2fs_file_close(file);
  if (code != 0) return code;
  text->count = static_cast<int32_t>(got);
  return 0;
}

}  // namespace

bool wants_test_io(const char* test_io_flags, const char* test_io_block) {
  return test_io_flags != nullptr || test_io_block != nullptr;
}

io_manager choose_io_manager() {
  if (wants_test_io(std::getenv("TEST_IO_FLAGS"), std::getenv("TEST_IO_BLOCK"))) {
    test_io_backing_manager = unix_io_manager;
    return test_io_manager;
  }
  return unix_io_manager;
}

bool is_device_or_image(const char* device) {
  struct stat st;
  if (stat(device, &st) != 0) return true;
  return S_ISBLK(st.st_mode) || S_ISREG(st.st_mode);
}

errcode_t open_filesystem(const char* device, io_manager manager, ext2_filsys* fs) {
  // Read-only still; the library opens a file system whose clusters span
  // several blocks (bigalloc) only with its 64-bit block bitmaps.
  return ext2fs_open(device, EXT2_FLAG_64BITS, 0, 0, manager, fs);
}

errcode_t load_fstab(ext2_filsys fs, FstabText* text) {
  ext2_ino_t etc = 0;
  errcode_t code = look_up(fs, EXT2_ROOT_INO, kEtcName, &etc);
  if (code != 0) return code;
  ext2_ino_t ino = 0;
  code = look_up(fs, etc, kFstabName, &ino);
  if (code != 0) return code;
  struct ext2_inode inode {};
  code = ext2fs_read_inode(fs, ino, &inode);
  if (code != 0) return code;
  // The raw blocks of a directory (or of a special file) are no fstab text.
  if (LINUX_S_ISDIR(inode.i_mode)) return EISDIR;
  if (!LINUX_S_ISREG(inode.i_mode)) return EINVAL;
  if (inode.i_size_high != 0 || inode.i_size > kFstabMax) return EFBIG;

  // One zeroed byte more than the file, so the text always ends in NUL.
  text->data.reset(static_cast<char*>(std::calloc(inode.i_size + 1, 1)));
  if (!text->data) return ENOMEM;
  code = read_file(fs, ino, inode.i_size, text);
  if (code != 0) text->data.reset();
  return code;
}

}  // namespace bootpeek
