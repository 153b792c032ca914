// SPDX-License-Identifier: GPL-2.0-or-later
// Test helper of bootpeek: small ext2/3/4 images whose /etc/fstab holds
// chosen bytes, made with mke2fs -d from a directory tree, and the hand
// edits a hostile guest makes to such an image.
#pragma once

#include <ext2fs/ext2fs.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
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

// Hand edits. The images they apply to are made without metadata checksums
// (-O ^metadata_csum), so that changed bytes are read as written; a hostile
// guest would compute the checksums anyway. On-disk fields are little-endian
// whatever the order of the machine the tests run on.

/// Where the inode of a path lies in an image.
struct InodeSpot {
  ext2_ino_t ino = 0;
  uint64_t offset = 0;  // of the inode in the image, in bytes
  unsigned inode_size = 0;
  unsigned block_size = 0;
};

/// The inode of `path` (from the root, no link followed) in `image`, found
/// with libext2fs; ino 0 (and a failure of the current test) when not found.
inline InodeSpot find_inode(const std::string& image, const std::string& path) {
  InodeSpot spot;
  ext2_filsys fs = nullptr;
  if (ext2fs_open(image.c_str(), EXT2_FLAG_64BITS, 0, 0, unix_io_manager, &fs) != 0) {
    ADD_FAILURE() << "cannot open " << image;
    return spot;
  }
  if (ext2fs_namei(fs, EXT2_ROOT_INO, EXT2_ROOT_INO, path.c_str(), &spot.ino) == 0) {
    const ext2_ino_t index = (spot.ino - 1) % fs->super->s_inodes_per_group;
    const dgrp_t group = (spot.ino - 1) / fs->super->s_inodes_per_group;
    spot.inode_size = EXT2_INODE_SIZE(fs->super);
    spot.block_size = fs->blocksize;
    spot.offset = ext2fs_inode_table_loc(fs, group) * fs->blocksize +
                  static_cast<uint64_t>(index) * spot.inode_size;
  } else {
    spot.ino = 0;
    ADD_FAILURE() << path << " not found in " << image;
  }
  ext2fs_close(fs);
  return spot;
}

/// The physical blocks of the file `path` in `image`, in file order.
inline std::vector<uint64_t> file_blocks(const std::string& image, const std::string& path) {
  std::vector<uint64_t> blocks;
  ext2_filsys fs = nullptr;
  if (ext2fs_open(image.c_str(), EXT2_FLAG_64BITS, 0, 0, unix_io_manager, &fs) != 0) {
    ADD_FAILURE() << "cannot open " << image;
    return blocks;
  }
  ext2_ino_t ino = 0;
  struct ext2_inode inode {};
  if (ext2fs_namei(fs, EXT2_ROOT_INO, EXT2_ROOT_INO, path.c_str(), &ino) == 0 &&
      ext2fs_read_inode(fs, ino, &inode) == 0) {
    const blk64_t count = (EXT2_I_SIZE(&inode) + fs->blocksize - 1) / fs->blocksize;
    for (blk64_t logical = 0; logical < count; ++logical) {
      blk64_t physical = 0;
      if (ext2fs_bmap2(fs, ino, &inode, nullptr, 0, logical, nullptr, &physical) != 0) break;
      blocks.push_back(physical);
    }
  }
  ext2fs_close(fs);
  EXPECT_FALSE(blocks.empty()) << path << " has no blocks in " << image;
  return blocks;
}

/// Writes `bytes` at byte `offset` of `image`.
inline void patch_image(const std::string& image, uint64_t offset, const std::string& bytes) {
  int fd = open(image.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0) << image;
  EXPECT_EQ(pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)),
            static_cast<ssize_t>(bytes.size()));
  close(fd);
}

/// The bytes of an on-disk structure.
template <typename T>
std::string raw_bytes(const T& value) {
  return std::string(reinterpret_cast<const char*>(&value), sizeof value);
}

/// A directory block holding one unused entry that spans it.
inline std::string empty_directory_block(unsigned block_size) {
  std::string block(block_size, '\0');
  const uint16_t rec_len = ext2fs_cpu_to_le16(static_cast<uint16_t>(block_size));
  std::memcpy(&block[4], &rec_len, sizeof rec_len);
  return block;
}

/// An extent tree node: its header and `entries`, padded to `size` bytes.
inline std::string extent_node(uint16_t depth, uint16_t max,
                               const std::vector<std::string>& entries, size_t size) {
  ext3_extent_header header{};
  header.eh_magic = ext2fs_cpu_to_le16(EXT3_EXT_MAGIC);
  header.eh_entries = ext2fs_cpu_to_le16(static_cast<uint16_t>(entries.size()));
  header.eh_max = ext2fs_cpu_to_le16(max);
  header.eh_depth = ext2fs_cpu_to_le16(depth);
  std::string node = raw_bytes(header);
  for (const std::string& entry : entries) node += entry;
  node.resize(size, '\0');
  return node;
}

/// A leaf entry: `length` blocks from `logical` on, kept from `physical` on.
inline std::string leaf_entry(uint32_t logical, uint16_t length, uint64_t physical) {
  ext3_extent extent{};
  extent.ee_block = ext2fs_cpu_to_le32(logical);
  extent.ee_len = ext2fs_cpu_to_le16(length);
  extent.ee_start = ext2fs_cpu_to_le32(static_cast<uint32_t>(physical));
  extent.ee_start_hi = ext2fs_cpu_to_le16(static_cast<uint16_t>(physical >> 32));
  return raw_bytes(extent);
}

/// An index entry: blocks from `logical` on are mapped by the node in `child`.
inline std::string index_entry(uint32_t logical, uint64_t child) {
  ext3_extent_idx index{};
  index.ei_block = ext2fs_cpu_to_le32(logical);
  index.ei_leaf = ext2fs_cpu_to_le32(static_cast<uint32_t>(child));
  index.ei_leaf_hi = ext2fs_cpu_to_le16(static_cast<uint16_t>(child >> 32));
  return raw_bytes(index);
}

/// Offset of i_block inside an inode.
constexpr uint64_t kBlockMapOffset = offsetof(struct ext2_inode, i_block);
/// Extent entries in a tree node of one block.
inline uint16_t entries_per_block(unsigned block_size) {
  return static_cast<uint16_t>((block_size - sizeof(ext3_extent_header)) / sizeof(ext3_extent));
}

/// Writes a file of `size` bytes of `fill` into `dir`, for debugfs to copy
/// into an image ("write <path> <name>"); returns its path. The bytes are
/// not zero, so that the copy has blocks and no holes.
inline std::string filler_file(const tbtest::TempDir& dir, const std::string& name, size_t size,
                               char fill = 'p') {
  const std::string path = dir.file(name);
  EXPECT_TRUE(tbtest::write_file(path, std::string(size, fill)));
  return path;
}

/// Moves the extents kept in the inode of `path` into a leaf block and puts
/// index nodes of one entry above it, so that the tree is `depth` levels
/// deep; the blocks of the file `pad_path` hold the new nodes.
inline void nest_extents(const std::string& image, const std::string& path,
                         const std::string& pad_path, uint16_t depth) {
  const InodeSpot spot = find_inode(image, path);
  ASSERT_NE(spot.ino, 0u);
  const std::vector<uint64_t> pad = file_blocks(image, pad_path);
  ASSERT_GE(pad.size(), depth);
  std::optional<std::string> bytes = tbtest::read_file(image);
  ASSERT_TRUE(bytes.has_value());
  const std::string root =
      bytes->substr(spot.offset + kBlockMapOffset, sizeof(ext2_inode::i_block));
  ext3_extent_header header{};
  std::memcpy(&header, root.data(), sizeof header);
  const uint16_t entries = ext2fs_le16_to_cpu(header.eh_entries);
  ASSERT_EQ(ext2fs_le16_to_cpu(header.eh_depth), 0)
      << path << " has extents outside its inode already";
  ASSERT_GT(entries, 0) << path << " has no extents";
  std::vector<std::string> extents;
  for (size_t i = 0; i < entries; ++i)
    extents.push_back(root.substr(sizeof header + i * sizeof(ext3_extent), sizeof(ext3_extent)));
  uint32_t first = 0;
  std::memcpy(&first, extents[0].data(), sizeof first);
  first = ext2fs_le32_to_cpu(first);
  const unsigned bs = spot.block_size;
  patch_image(image, pad[0] * bs, extent_node(0, entries_per_block(bs), extents, bs));
  for (uint16_t level = 1; level < depth; ++level)
    patch_image(
        image, pad[level] * bs,
        extent_node(level, entries_per_block(bs), {index_entry(first, pad[level - 1])}, bs));
  patch_image(image, spot.offset + kBlockMapOffset,
              extent_node(depth, 4, {index_entry(first, pad[depth - 1])}, root.size()));
}

/// Gives the directory `dir_path` (of one block) an extent map of `pad_uses`
/// entries naming the first block of the file `pad_path`, made an empty
/// directory block, followed by its former block; a `size_blocks` other
/// than 0 becomes its size, in blocks.
inline void remap_directory(const std::string& image, const std::string& dir_path,
                            const std::string& pad_path, unsigned pad_uses, uint32_t size_blocks) {
  const InodeSpot dir = find_inode(image, dir_path);
  ASSERT_NE(dir.ino, 0u);
  const std::vector<uint64_t> blocks = file_blocks(image, dir_path);
  const std::vector<uint64_t> pad = file_blocks(image, pad_path);
  ASSERT_EQ(blocks.size(), 1u);
  ASSERT_FALSE(pad.empty());
  patch_image(image, pad[0] * dir.block_size, empty_directory_block(dir.block_size));
  std::vector<std::string> entries;
  for (uint32_t logical = 0; logical < pad_uses; ++logical)
    entries.push_back(leaf_entry(logical, 1, pad[0]));
  entries.push_back(leaf_entry(pad_uses, 1, blocks[0]));
  patch_image(image, dir.offset + kBlockMapOffset,
              extent_node(0, 4, entries, sizeof(ext2_inode::i_block)));
  if (size_blocks != 0) {
    const uint32_t size = ext2fs_cpu_to_le32(size_blocks * dir.block_size);
    patch_image(image, dir.offset + offsetof(ext2_inode, i_size), raw_bytes(size));
  }
}

/// Makes the first block within the size of the directory `dir_path` an
/// empty one, the first block of the file `pad_path`, and maps its former
/// first block right after it, beyond the directory's size (1 block).
inline void move_beyond_size(const std::string& image, const std::string& dir_path,
                             const std::string& pad_path) {
  remap_directory(image, dir_path, pad_path, 1, 0);
}

/// Gives the directory `dir_path` (of one block) an empty first block, the
/// first block of the file `pad_path`, mapped twice, and its former block
/// third, within a size of three blocks.
inline void map_block_twice(const std::string& image, const std::string& dir_path,
                            const std::string& pad_path) {
  remap_directory(image, dir_path, pad_path, 2, 3);
}

/// Makes the in-inode "system.data" attribute of `path`, which holds the
/// rest of its inline data, name the attribute inode `attribute_path`
/// instead, with that inode's size as the value's size.
inline void point_inline_data_at(const std::string& image, const std::string& path,
                                 const std::string& attribute_path) {
  const InodeSpot spot = find_inode(image, path);
  const InodeSpot attribute = find_inode(image, attribute_path);
  ASSERT_NE(spot.ino, 0u);
  ASSERT_NE(attribute.ino, 0u);
  std::optional<std::string> bytes = tbtest::read_file(image);
  ASSERT_TRUE(bytes.has_value());
  uint32_t attribute_size = 0;
  std::memcpy(&attribute_size, bytes->data() + attribute.offset + offsetof(ext2_inode, i_size),
              sizeof attribute_size);
  const std::string inode = bytes->substr(spot.offset, spot.inode_size);
  // The entry: name length 4, name index 7 ("system."), and "data" after the
  // 16 bytes of its fixed fields.
  size_t at = std::string::npos;
  for (size_t pos = EXT2_GOOD_OLD_INODE_SIZE; pos + 20 <= inode.size(); pos += 4)
    if (inode[pos] == 4 && inode[pos + 1] == 7 && inode.compare(pos + 16, 4, "data") == 0) at = pos;
  ASSERT_NE(at, std::string::npos) << "no system.data in " << path;
  ext2_ext_attr_entry entry{};
  std::memcpy(&entry, inode.data() + at, sizeof entry);
  entry.e_value_offs = 0;
  entry.e_value_inum = ext2fs_cpu_to_le32(attribute.ino);
  entry.e_value_size = attribute_size;  // as the disk has it
  entry.e_hash = 0;
  patch_image(image, spot.offset + at, raw_bytes(entry));
}

/// Gives the directory `dir_path` an extent tree that maps far more blocks
/// than its size holds: with 1 KiB blocks, 4 index blocks of 84 leaves of 84
/// extents of `run` blocks each, every extent kept on the same run of empty
/// directory blocks. The blocks of the file `pad_path` (at least `run` + 340
/// of them, `run` of them consecutive) hold the run and the tree; the
/// directory's size stays as it is, and within it lies nothing but the run's
/// first block.
inline void map_far_beyond_size(const std::string& image, const std::string& dir_path,
                                const std::string& pad_path, unsigned run) {
  const InodeSpot dir = find_inode(image, dir_path);
  ASSERT_NE(dir.ino, 0u);
  const unsigned bs = dir.block_size;
  const uint16_t per_block = entries_per_block(bs);
  const unsigned index_blocks = 4;
  const std::vector<uint64_t> pad = file_blocks(image, pad_path);
  // The first stretch of `run` consecutive blocks holds the run, the others
  // the tree's nodes.
  size_t start = 0;
  for (size_t i = 1; i < pad.size() && i - start < run; ++i)
    if (pad[i] != pad[i - 1] + 1) start = i;
  ASSERT_LE(start + run, pad.size()) << "no " << run << " consecutive blocks";
  const uint64_t first = pad[start];
  std::vector<uint64_t> nodes(pad.begin(), pad.begin() + static_cast<long>(start));
  nodes.insert(nodes.end(), pad.begin() + static_cast<long>(start + run), pad.end());
  ASSERT_GE(nodes.size(), index_blocks * (per_block + 1u));
  for (unsigned i = 0; i < run; ++i)
    patch_image(image, (first + i) * bs, empty_directory_block(bs));
  size_t next = 0;
  uint32_t logical = 0;
  std::vector<std::string> root_entries;
  for (unsigned i = 0; i < index_blocks; ++i) {
    const uint64_t index_block = nodes[next++];
    root_entries.push_back(index_entry(logical, index_block));
    std::vector<std::string> leaves;
    for (unsigned j = 0; j < per_block; ++j) {
      const uint64_t leaf_block = nodes[next++];
      leaves.push_back(index_entry(logical, leaf_block));
      std::vector<std::string> extents;
      for (unsigned k = 0; k < per_block; ++k, logical += run)
        extents.push_back(leaf_entry(logical, static_cast<uint16_t>(run), first));
      patch_image(image, leaf_block * bs, extent_node(0, per_block, extents, bs));
    }
    patch_image(image, index_block * bs, extent_node(1, per_block, leaves, bs));
  }
  patch_image(image, dir.offset + kBlockMapOffset,
              extent_node(2, 4, root_entries, sizeof(ext2_inode::i_block)));
}

}  // namespace bootpeek_test
