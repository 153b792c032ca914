// SPDX-License-Identifier: GPL-2.0-or-later
// Reading /etc/fstab out of an unmounted ext2-family file system through
// libext2fs, never writing to it.
#include "filesystem.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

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

// The deepest extent tree the kernel accepts, and the entries an extent
// header kept in the inode itself has room for.
constexpr uint16_t kMaxExtentDepth = 5;
constexpr uint16_t kRootExtentEntries = 4;
// Inline data beyond i_block is the value of the attribute "system.data":
// name index 7, name "data".
constexpr uint8_t kSystemAttributes = 7;
constexpr char kInlineDataName[] = "data";
constexpr size_t kInlineDataNameLength = sizeof kInlineDataName - 1;
// The smallest directory entry the kernel accepts: its 8-byte header and a
// name of one byte, rounded up to 4.
constexpr unsigned kMinEntrySize = 12;
constexpr unsigned kEntryHeaderSize = 8;

// Links seen while one name is resolved.
struct LinkBudget {
  int followed = 0;
};

errcode_t follow(ext2_filsys fs, ext2_ino_t dir, ext2_ino_t ino, int depth, LinkBudget* budget,
                 ext2_ino_t* out);

// The size of the value of "system.data" among the attributes kept in the
// inode `raw` (`inode_size` bytes), 0 when there is none. The attributes are
// walked as the kernel walks them: every entry and the zero word that ends
// them lie inside the inode, every value kept there too. The kernel keeps
// inline data nowhere else: "system.data" with its value in an attribute
// inode of its own is EXT2_ET_INODE_CORRUPTED, like any entry that does not
// fit.
errcode_t inline_value_size(const unsigned char* raw, size_t inode_size, size_t* value) {
  *value = 0;
  if (inode_size <= EXT2_GOOD_OLD_INODE_SIZE) return 0;
  uint16_t extra = 0;
  std::memcpy(&extra, raw + EXT2_GOOD_OLD_INODE_SIZE, sizeof extra);
  if (extra % 4 != 0 || extra > inode_size - EXT2_GOOD_OLD_INODE_SIZE)
    return EXT2_ET_INODE_CORRUPTED;
  size_t pos = EXT2_GOOD_OLD_INODE_SIZE + extra;
  uint32_t magic = 0;
  if (inode_size - pos < sizeof magic) return 0;  // no room for attributes
  std::memcpy(&magic, raw + pos, sizeof magic);
  if (magic != EXT2_EXT_ATTR_MAGIC) return 0;
  // Value offsets count from the first entry, right after the magic number.
  const size_t first = pos + sizeof magic;
  const size_t values = inode_size - first;
  bool found = false;
  for (pos = first;;) {
    uint32_t word = 0;
    if (inode_size - pos < sizeof word) return EXT2_ET_INODE_CORRUPTED;
    std::memcpy(&word, raw + pos, sizeof word);
    if (word == 0) return 0;
    ext2_ext_attr_entry entry;
    if (inode_size - pos < sizeof entry) return EXT2_ET_INODE_CORRUPTED;
    std::memcpy(&entry, raw + pos, sizeof entry);
    const size_t length = EXT2_EXT_ATTR_LEN(entry.e_name_len);
    if (length > inode_size - pos) return EXT2_ET_INODE_CORRUPTED;
    if (entry.e_value_inum == 0 &&
        (entry.e_value_offs > values || entry.e_value_size > values - entry.e_value_offs))
      return EXT2_ET_INODE_CORRUPTED;
    if (!found && entry.e_name_index == kSystemAttributes &&
        entry.e_name_len == kInlineDataNameLength &&
        std::memcmp(raw + pos + sizeof entry, kInlineDataName, kInlineDataNameLength) == 0) {
      if (entry.e_value_inum != 0) return EXT2_ET_INODE_CORRUPTED;
      *value = entry.e_value_size;
      found = true;
    }
    pos += length;
  }
}

// The size of the inline data of `ino`: i_block and the value of
// "system.data", which must lie in the inode (see inline_value_size). The
// library reads that value from wherever the attribute says, an attribute
// block or an attribute inode of up to 64 KiB, and copies i_block and all of
// it into a buffer of three blocks when the file is read; so the size it
// finds must be the one found here, which the inode bounds.
errcode_t inline_data_size(ext2_filsys fs, ext2_ino_t ino, size_t* size) {
  const size_t inode_size = EXT2_INODE_SIZE(fs->super);
  std::vector<unsigned char> raw(inode_size);
  errcode_t code = ext2fs_read_inode_full(fs, ino, reinterpret_cast<ext2_inode*>(raw.data()),
                                          static_cast<int>(inode_size));
  if (code != 0) return code;
  size_t value = 0;
  code = inline_value_size(raw.data(), inode_size, &value);
  if (code != 0) return code;
  code = ext2fs_inline_data_size(fs, ino, size);
  if (code != 0) return code;
  return *size == EXT4_MIN_INLINE_DATA_SIZE + value ? 0 : EXT2_ET_INODE_CORRUPTED;
}

// Checks inode `ino` as the kernel does before its data is read through the
// library, which trusts the lengths the image gives: an attribute inode is
// no file of its own, inline data and extents exclude each other, the extent
// header in the inode fits there and its tree is at most 5 levels deep, and
// inline data stays inside the inode. `inline_size` gets the size of the
// inline data, for an inode that has some.
errcode_t check_data(ext2_filsys fs, ext2_ino_t ino, const ext2_inode* inode, size_t* inline_size) {
  *inline_size = 0;
  if (inode->i_flags & EXT4_EA_INODE_FL) return EXT2_ET_INODE_CORRUPTED;
  const bool has_inline = inode->i_flags & EXT4_INLINE_DATA_FL;
  if (inode->i_flags & EXT4_EXTENTS_FL) {
    if (has_inline) return EXT2_ET_INODE_CORRUPTED;
    // The library leaves an extent tree's i_block in the little-endian
    // order of the disk.
    ext3_extent_header header;
    std::memcpy(&header, inode->i_block, sizeof header);
    const uint16_t max = ext2fs_le16_to_cpu(header.eh_max);
    const uint16_t entries = ext2fs_le16_to_cpu(header.eh_entries);
    if (ext2fs_le16_to_cpu(header.eh_magic) != EXT3_EXT_MAGIC || max > kRootExtentEntries ||
        entries > max || ext2fs_le16_to_cpu(header.eh_depth) > kMaxExtentDepth)
      return EXT2_ET_EXTENT_HEADER_BAD;
  }
  return has_inline ? inline_data_size(fs, ino, inline_size) : 0;
}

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
  size_t inline_size = 0;
  errcode_t code = check_data(fs, ino, inode, &inline_size);
  if (code != 0) return code;
  if (inline_size > size) return EXT2_ET_INODE_CORRUPTED;
  ext2_file_t file = nullptr;
  code = ext2fs_file_open2(fs, ino, inode, 0, &file);
  if (code != 0) return code;
  target->assign(size, '\0');
  unsigned int got = 0;
  code = ext2fs_file_read(file, target->data(), static_cast<unsigned int>(size), &got);
  errcode_t closed = ext2fs_file_close(file);
  if (code == 0) code = closed;
  target->resize(got);
  return code;
}

// How the entries handed to scan_entries are laid out: as the disk has
// them (inline data, which the library copies as it is), or in this
// machine's byte order (directory blocks, which the library converts).
enum class EntryOrder { kDisk, kHost };

// Looks for `name` (`length` bytes) among the entries of one stretch of a
// directory, `size` bytes at `data`, each entry checked as the kernel checks
// it: at least 12 bytes long, a multiple of 4, inside the stretch and long
// enough for its name. Returns 0 with `*ino` set, EXT2_ET_FILE_NOT_FOUND, or
// EXT2_ET_DIR_CORRUPTED.
errcode_t scan_entries(ext2_filsys fs, const char* data, unsigned size, EntryOrder order,
                       const char* name, unsigned length, ext2_ino_t* ino) {
  unsigned pos = 0;
  while (pos < size) {
    if (size - pos < kMinEntrySize) return EXT2_ET_DIR_CORRUPTED;
    ext2_dir_entry entry;
    std::memcpy(&entry, data + pos, kEntryHeaderSize);
    if (order == EntryOrder::kDisk) {
      entry.inode = ext2fs_le32_to_cpu(entry.inode);
      entry.rec_len = ext2fs_le16_to_cpu(entry.rec_len);
      entry.name_len = ext2fs_le16_to_cpu(entry.name_len);
    }
    unsigned entry_size = 0;
    if (ext2fs_get_rec_len(fs, &entry, &entry_size) != 0) return EXT2_ET_DIR_CORRUPTED;
    const unsigned name_length = static_cast<unsigned>(ext2fs_dirent_name_len(&entry));
    if (entry_size < kMinEntrySize || entry_size % 4 != 0 || entry_size > size - pos ||
        name_length + kEntryHeaderSize > entry_size)
      return EXT2_ET_DIR_CORRUPTED;
    if (entry.inode != 0 && name_length == length &&
        std::memcmp(data + pos + kEntryHeaderSize, name, length) == 0) {
      *ino = entry.inode;
      return 0;
    }
    pos += entry_size;
  }
  return EXT2_ET_FILE_NOT_FOUND;
}

// `name` in the directory `dir` whose data is inline (`size` bytes): its
// parent's number, then entries in the rest of i_block, then entries in the
// value of "system.data". "." and ".." have no entries of their own.
errcode_t find_inline_entry(ext2_filsys fs, ext2_ino_t dir, ext2_inode* inode, size_t size,
                            const char* name, unsigned length, ext2_ino_t* ino) {
  if (length == 1 && name[0] == '.') {
    *ino = dir;
    return 0;
  }
  std::vector<char> data(size);
  size_t got = 0;
  errcode_t code = ext2fs_inline_data_get(fs, dir, inode, data.data(), &got);
  if (code != 0) return code;
  if (got != size) return EXT2_ET_INODE_CORRUPTED;
  if (length == 2 && name[0] == '.' && name[1] == '.') {
    std::memcpy(ino, data.data(), sizeof *ino);
    *ino = ext2fs_le32_to_cpu(*ino);
    return 0;
  }
  const unsigned parent = EXT4_INLINE_DATA_DOTDOT_SIZE;
  const unsigned in_block = EXT4_MIN_INLINE_DATA_SIZE;
  code = scan_entries(fs, data.data() + parent, in_block - parent, EntryOrder::kDisk, name, length,
                      ino);
  if (code != EXT2_ET_FILE_NOT_FOUND) return code;
  return scan_entries(fs, data.data() + in_block, static_cast<unsigned>(size - in_block),
                      EntryOrder::kDisk, name, length, ino);
}

// `name` in the directory `dir` whose entries lie in blocks. Only the blocks
// that hold the directory's size are looked at, as the kernel looks at them,
// whatever the map says beyond: a crafted map can name billions of blocks.
// A directory of more blocks than the file system has is corrupted, and so
// is one that names a block twice, which no directory does: a map that
// names the same few blocks again and again would otherwise have them read
// for up to 4 GiB of directory size.
errcode_t find_block_entry(ext2_filsys fs, ext2_ino_t dir, ext2_inode* inode, const char* name,
                           unsigned length, ext2_ino_t* ino) {
  // The high half of a directory's size counts only with large directories.
  uint64_t size = inode->i_size;
  if (ext2fs_has_feature_largedir(fs->super))
    size |= static_cast<uint64_t>(inode->i_size_high) << 32;
  const blk64_t blocks = (size + fs->blocksize - 1) / fs->blocksize;
  const blk64_t fs_blocks = ext2fs_blocks_count(fs->super);
  if (blocks > fs_blocks) return EXT2_ET_DIR_CORRUPTED;
  std::vector<char> block(fs->blocksize);
  std::vector<char> scratch(2 * static_cast<size_t>(fs->blocksize));  // for block maps
  std::unordered_set<blk64_t> seen;
  for (blk64_t logical = 0; logical < blocks; ++logical) {
    blk64_t physical = 0;
    int flags = 0;
    errcode_t code = ext2fs_bmap2(fs, dir, inode, scratch.data(), 0, logical, &flags, &physical);
    if (code != 0) return code;
    if (physical == 0) continue;  // a hole holds no entries
    if (physical < fs->super->s_first_data_block || physical >= fs_blocks ||
        !seen.insert(physical).second)
      return EXT2_ET_DIR_CORRUPTED;
    if (flags & BMAP_RET_UNINIT) {
      std::fill(block.begin(), block.end(), 0);  // an unwritten block reads as zeros
    } else {
      code = ext2fs_read_dir_block4(fs, physical, block.data(), 0, dir);
      if (code != 0) return code;
    }
    code = scan_entries(fs, block.data(), fs->blocksize, EntryOrder::kHost, name, length, ino);
    if (code != EXT2_ET_FILE_NOT_FOUND) return code;
  }
  return EXT2_ET_FILE_NOT_FOUND;
}

// Looks `name` (`length` bytes) up in the directory `dir`. The library's
// look-up would walk every block the directory's map names and trust the
// inline data it finds; this one reads what the kernel reads. Returns 0,
// EXT2_ET_FILE_NOT_FOUND, EXT2_ET_NO_DIRECTORY when `dir` is no directory,
// or the code of what is corrupted.
errcode_t find_entry(ext2_filsys fs, ext2_ino_t dir, const char* name, unsigned length,
                     ext2_ino_t* ino) {
  struct ext2_inode inode {};
  errcode_t code = ext2fs_read_inode(fs, dir, &inode);
  if (code != 0) return code;
  if (!LINUX_S_ISDIR(inode.i_mode)) return EXT2_ET_NO_DIRECTORY;
  size_t inline_size = 0;
  code = check_data(fs, dir, &inode, &inline_size);
  if (code != 0) return code;
  if (inode.i_flags & EXT4_INLINE_DATA_FL)
    return find_inline_entry(fs, dir, &inode, inline_size, name, length, ino);
  return find_block_entry(fs, dir, &inode, name, length, ino);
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
          find_entry(fs, dir, path.data() + pos, static_cast<unsigned>(end - pos), &found);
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
  errcode_t code = find_entry(fs, dir, name, static_cast<unsigned>(std::strlen(name)), &found);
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
  size_t inline_size = 0;
  code = check_data(fs, ino, &inode, &inline_size);
  if (code != 0) return code;

  // One zeroed byte more than the file, so the text always ends in NUL.
  text->data.reset(static_cast<char*>(std::calloc(inode.i_size + 1, 1)));
  if (!text->data) return ENOMEM;
  code = read_file(fs, ino, inode.i_size, text);
  if (code != 0) text->data.reset();
  return code;
}

}  // namespace bootpeek
