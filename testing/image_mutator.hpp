// SPDX-License-Identifier: GPL-2.0-or-later
// A libFuzzer mutator for ext2/3/4 images: it changes the fields a hostile
// image controls and the library trusts (inode sizes and flags, extent
// headers and entries, inline data, attribute entries in the inode and in
// attribute blocks, directory entries, superblock features and geometry),
// so that fuzzing reaches the lengths the library copies by. Header only:
// fuzz targets link no test library.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t max_size);

namespace tbtest {
namespace image_mutator {

// On-disk offsets of the fields changed here (all little-endian).
constexpr size_t kSuper = 1024;
constexpr size_t kSbFirstDataBlock = 0x14;
constexpr size_t kSbLogBlockSize = 0x18;
constexpr size_t kSbLogClusterSize = 0x1C;
constexpr size_t kSbBlocksPerGroup = 0x20;
constexpr size_t kSbClustersPerGroup = 0x24;
constexpr size_t kSbInodesPerGroup = 0x28;
constexpr size_t kSbMagic = 0x38;
constexpr size_t kSbRevLevel = 0x4C;
constexpr size_t kSbInodeSize = 0x58;
constexpr size_t kSbFeatureIncompat = 0x60;
constexpr size_t kSbFeatureRoCompat = 0x64;
constexpr size_t kSbDescSize = 0xFE;
constexpr size_t kSbFirstMetaBg = 0x104;
constexpr size_t kSbLogGroupsPerFlex = 0x174;
constexpr uint32_t kIncompat64Bit = 0x80;
constexpr uint32_t kIncompatEaInode = 0x400;
constexpr uint32_t kRoCompatMetadataCsum = 0x400;
constexpr size_t kGdInodeTableLo = 0x08;
constexpr size_t kGdInodeTableHi = 0x28;
constexpr size_t kInMode = 0x00;
constexpr size_t kInSizeLo = 0x04;
constexpr size_t kInBlocksLo = 0x1C;
constexpr size_t kInFlags = 0x20;
constexpr size_t kInBlock = 0x28;  // 60 bytes: extent tree, block map or inline data
constexpr size_t kInFileAcl = 0x68;
constexpr size_t kInSizeHigh = 0x6C;
constexpr size_t kInExtraIsize = 0x80;
constexpr uint32_t kXattrMagic = 0xEA020000;
constexpr uint16_t kExtentMagic = 0xF30A;
constexpr uint32_t kFlagExtents = 0x80000;
constexpr uint32_t kFlagEaInode = 0x200000;
constexpr uint32_t kFlagInlineData = 0x10000000;
// The inodes looked at: the root directory and the first ones after the
// reserved range, where /etc, /etc/fstab and their attribute inodes live.
constexpr uint32_t kRootIno = 2;
constexpr uint32_t kFirstPlainIno = 11;
constexpr uint32_t kLastPlainIno = 24;

/// Bounds-checked little-endian access to the image bytes.
class Bytes {
 public:
  Bytes(uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool has(uint64_t off, uint64_t len) const { return off <= size_ && len <= size_ - off; }
  uint32_t get(uint64_t off, unsigned width) const {
    if (!has(off, width)) return 0;
    uint32_t v = 0;
    for (unsigned i = 0; i < width; ++i) v |= uint32_t{data_[off + i]} << (8 * i);
    return v;
  }
  void put(uint64_t off, unsigned width, uint32_t v) {
    if (!has(off, width)) return;
    for (unsigned i = 0; i < width; ++i) data_[off + i] = static_cast<uint8_t>(v >> (8 * i));
  }
  uint8_t* data() { return data_; }

 private:
  uint8_t* data_;
  size_t size_;
};

/// Where the inodes of group 0 are; block_size 0 when the image has no
/// superblock one can read.
struct Layout {
  uint32_t block_size = 0;
  uint32_t inode_size = 128;
  uint32_t inodes_per_group = 0;
  uint64_t inode_table = 0;  // byte offset of group 0's inode table
};

inline Layout read_layout(const Bytes& b) {
  Layout l;
  if (b.get(kSuper + kSbMagic, 2) != 0xEF53) return l;
  uint32_t log = b.get(kSuper + kSbLogBlockSize, 4);
  if (log > 6) return l;
  uint32_t bs = 1024u << log;
  if (b.get(kSuper + kSbRevLevel, 4) != 0) l.inode_size = b.get(kSuper + kSbInodeSize, 2);
  if (l.inode_size < 128 || l.inode_size > bs) return l;
  uint64_t gdt = (uint64_t{b.get(kSuper + kSbFirstDataBlock, 4)} + 1) * bs;
  uint64_t table = b.get(gdt + kGdInodeTableLo, 4);
  bool wide = b.get(kSuper + kSbFeatureIncompat, 4) & kIncompat64Bit;
  if (wide && b.get(kSuper + kSbDescSize, 2) >= 64)
    table |= uint64_t{b.get(gdt + kGdInodeTableHi, 4)} << 32;
  l.block_size = bs;
  l.inodes_per_group = b.get(kSuper + kSbInodesPerGroup, 4);
  l.inode_table = table * bs;
  return l;
}

/// What a target reads, and so what is mostly changed.
enum class Focus {
  kFiles,      // /etc and /etc/fstab: inodes, extents, attributes, directories
  kFreeSpace,  // the superblock and the group descriptors: geometry and bitmaps
};

/// Mutates one image in place; see LLVMFuzzerCustomMutator.
class Mutator {
 public:
  Mutator(uint8_t* data, size_t size, unsigned seed, Focus focus)
      : bytes_(data, size), layout_(read_layout(bytes_)), rng_(seed), focus_(focus) {}

  /// Applies one or two structured changes; false when the image has no
  /// readable layout (the caller then mutates bytes blindly).
  bool mutate() {
    if (layout_.block_size == 0) return false;
    collect_inodes();
    // Checksums would stop most changed images at the first read.
    if ((bytes_.get(kSuper + kSbFeatureRoCompat, 4) & kRoCompatMetadataCsum) && pick(4) != 0)
      flip_bits(kSuper + kSbFeatureRoCompat, kRoCompatMetadataCsum, false);
    unsigned rounds = pick(4) == 0 ? 2 : 1;
    for (unsigned i = 0; i < rounds; ++i) mutate_once();
    return true;
  }

 private:
  uint32_t pick(uint32_t n) { return n == 0 ? 0 : static_cast<uint32_t>(rng_() % n); }

  // Values around the limits a length is checked against (or not).
  uint32_t interesting(uint32_t current) {
    const uint32_t bs = layout_.block_size;
    const uint32_t values[] = {0,      1,     2,          59,         60,         61,
                               bs - 1, bs,    bs + 1,     3 * bs,     65000,      65535,
                               65536,  65537, 0x7fffffff, 0x80000000, 0xfffffffe, 0xffffffff};
    switch (pick(4)) {
      case 0:
        return current + pick(9) - 4;
      case 1:
        return static_cast<uint32_t>(rng_());
      default:
        return values[pick(sizeof values / sizeof values[0])];
    }
  }

  void flip_bits(uint64_t off, uint32_t mask, bool set) {
    uint32_t v = bytes_.get(off, 4);
    bytes_.put(off, 4, set ? v | mask : v & ~mask);
  }

  uint64_t inode_offset(uint32_t ino) const {
    return layout_.inode_table + uint64_t{ino - 1} * layout_.inode_size;
  }

  // The inode offset of `name` in the directory at inode offset `dir`, from
  // its inline entries or its first block; 0 when it is not found there.
  uint64_t look_up(uint64_t dir, const char* name, unsigned len) {
    uint64_t first, end;
    if (bytes_.get(dir + kInFlags, 4) & kFlagInlineData) {
      first = dir + kInBlock + 4;  // after the parent's inode number
      end = dir + kInBlock + 60;
    } else {
      first = first_data_block(dir) * layout_.block_size;
      end = first + layout_.block_size;
      if (first == 0) return 0;
    }
    for (uint64_t e = first; e + 8 <= end && bytes_.has(e, 8);) {
      uint32_t ino = bytes_.get(e, 4);
      uint32_t rec = bytes_.get(e + 4, 2);
      if (ino != 0 && bytes_.get(e + 6, 1) == len && bytes_.has(e + 8, len) &&
          std::memcmp(bytes_.data() + e + 8, name, len) == 0) {
        return ino <= layout_.inodes_per_group ? inode_offset(ino) : 0;
      }
      if (rec < 8) break;
      e += rec;
    }
    return 0;
  }

  void collect_inodes() {
    inodes_.clear();
    large_.clear();
    for (uint32_t ino = kRootIno; ino <= kLastPlainIno && ino <= layout_.inodes_per_group; ++ino) {
      if (ino > kRootIno && ino < kFirstPlainIno) continue;
      uint64_t off = inode_offset(ino);
      if (!bytes_.has(off, 128) || bytes_.get(off + kInMode, 2) == 0) continue;
      inodes_.push_back(off);
      if (bytes_.get(off + kInSizeLo, 4) > layout_.block_size) large_.push_back(off);
    }
    etc_ = look_up(inode_offset(kRootIno), "etc", 3);
    fstab_ = etc_ != 0 ? look_up(etc_, "fstab", 5) : 0;
  }

  // Mostly /etc/fstab or /etc, the inodes bootpeek reads.
  uint64_t any_inode() {
    uint32_t r = pick(8);
    if (r < 4 && fstab_ != 0) return fstab_;
    if (r < 6 && etc_ != 0) return etc_;
    return inodes_.empty() ? inode_offset(kRootIno) : inodes_[pick(inodes_.size())];
  }

  // An inode whose data is larger than a block, where there is one.
  uint64_t large_inode() {
    return large_.empty() || pick(4) == 0 ? any_inode() : large_[pick(large_.size())];
  }

  // The first block an inode's data starts at, from its extent tree or its
  // block map; 0 when it has none (or keeps its data inline).
  uint64_t first_data_block(uint64_t inode) {
    uint32_t flags = bytes_.get(inode + kInFlags, 4);
    if (flags & kFlagInlineData) return 0;
    if (bytes_.get(inode + kInBlock, 2) == kExtentMagic)
      return bytes_.get(inode + kInBlock + 12 + 8, 4);  // first entry's start (low)
    return bytes_.get(inode + kInBlock, 4);
  }

  // One attribute entry (16 bytes of fields, then the name) among those
  // that start at `first` and end before `end`; false when there is none.
  bool any_xattr_entry(uint64_t first, uint64_t end, uint64_t* entry) {
    std::vector<uint64_t> entries;
    for (uint64_t e = first; e + 16 <= end && bytes_.has(e, 16) && bytes_.get(e, 4) != 0;) {
      entries.push_back(e);
      e += (16 + bytes_.get(e, 1) + 3) & ~uint64_t{3};
    }
    if (entries.empty()) return false;
    *entry = entries[pick(entries.size())];
    return true;
  }

  void mutate_xattr_entry(uint64_t e) {
    switch (pick(5)) {
      case 0:
        bytes_.put(e + 2, 2, interesting(bytes_.get(e + 2, 2)));  // e_value_offs
        break;
      case 1:
        bytes_.put(e + 8, 4, interesting(bytes_.get(e + 8, 4)));  // e_value_size
        break;
      case 2:
        bytes_.put(e, 1, interesting(bytes_.get(e, 1)));  // e_name_len
        break;
      default: {
        // The value moved to another inode, marked as an attribute inode:
        // its size, not the entry's, is what a reader may trust.
        uint64_t target = large_inode();
        uint32_t ino =
            static_cast<uint32_t>((target - layout_.inode_table) / layout_.inode_size + 1);
        bytes_.put(e + 4, 4, pick(4) == 0 ? interesting(ino) : ino);  // e_value_inum
        if (pick(4) != 0) bytes_.put(e + 2, 2, 0);  // no value kept beside the entry
        if (pick(2))
          bytes_.put(e + 8, 4, bytes_.get(target + kInSizeLo, 4));
        else
          bytes_.put(e + 8, 4, interesting(bytes_.get(e + 8, 4)));
        flip_bits(target + kInFlags, kFlagEaInode, true);
        flip_bits(kSuper + kSbFeatureIncompat, kIncompatEaInode, true);
        if (pick(2))
          bytes_.put(target + kInSizeLo, 4, interesting(bytes_.get(target + kInSizeLo, 4)));
        break;
      }
    }
  }

  void mutate_inode_xattrs(uint64_t inode) {
    uint32_t extra = bytes_.get(inode + kInExtraIsize, 2);
    if (layout_.inode_size <= 128 + extra + 4) return;
    uint64_t head = inode + 128 + extra;
    if (bytes_.get(head, 4) != kXattrMagic) {
      if (pick(4) == 0) bytes_.put(inode + kInExtraIsize, 2, interesting(extra));
      return;
    }
    uint64_t e;
    if (any_xattr_entry(head + 4, inode + layout_.inode_size, &e)) mutate_xattr_entry(e);
  }

  void mutate_block_xattrs(uint64_t inode) {
    uint64_t block = uint64_t{bytes_.get(inode + kInFileAcl, 4)} * layout_.block_size;
    if (block == 0 || bytes_.get(block, 4) != kXattrMagic) {
      if (pick(8) == 0) bytes_.put(inode + kInFileAcl, 4, interesting(0));
      return;
    }
    uint64_t e;
    if (any_xattr_entry(block + 32, block + layout_.block_size, &e)) mutate_xattr_entry(e);
  }

  void mutate_extents(uint64_t inode) {
    uint64_t eh = inode + kInBlock;
    if (bytes_.get(eh, 2) != kExtentMagic) {
      // A block map, or inline data: its bytes become anything.
      uint64_t at = eh + 4 * pick(15);
      bytes_.put(at, 4, interesting(bytes_.get(at, 4)));
      return;
    }
    uint32_t entries = bytes_.get(eh + 2, 2);
    switch (pick(6)) {
      case 0:
        bytes_.put(eh + 2, 2, interesting(entries));  // eh_entries
        break;
      case 1:
        bytes_.put(eh + 4, 2, interesting(bytes_.get(eh + 4, 2)));  // eh_max
        break;
      case 2:
        bytes_.put(eh + 6, 2, interesting(bytes_.get(eh + 6, 2)));  // eh_depth
        break;
      default: {
        // ee_block, ee_len, ee_start_hi, ee_start_lo of one of four entries.
        uint64_t entry = eh + 12 + 12 * pick(4);
        const unsigned offs[] = {0, 4, 6, 8};
        const unsigned widths[] = {4, 2, 2, 4};
        unsigned f = pick(4);
        bytes_.put(entry + offs[f], widths[f], interesting(bytes_.get(entry + offs[f], widths[f])));
        break;
      }
    }
  }

  void mutate_dirents(uint64_t inode) {
    uint64_t block = first_data_block(inode) * layout_.block_size;
    if (block == 0 || !bytes_.has(block, layout_.block_size)) return;
    // Walk the entries; change rec_len, name_len or the inode of one.
    std::vector<uint64_t> entries;
    for (uint64_t e = block; e + 8 <= block + layout_.block_size && entries.size() < 64;) {
      entries.push_back(e);
      uint32_t rec = bytes_.get(e + 4, 2);
      if (rec < 8) break;
      e += rec;
    }
    uint64_t e = entries[pick(entries.size())];
    switch (pick(3)) {
      case 0:
        bytes_.put(e + 4, 2, interesting(bytes_.get(e + 4, 2)));
        break;
      case 1:
        bytes_.put(e + 6, 1, interesting(bytes_.get(e + 6, 1)));
        break;
      default:
        bytes_.put(e, 4, interesting(bytes_.get(e, 4)));
        break;
    }
  }

  void mutate_inode(uint64_t inode) {
    switch (pick(9)) {
      case 0:
        bytes_.put(inode + kInSizeLo, 4, interesting(bytes_.get(inode + kInSizeLo, 4)));
        break;
      case 1:
        bytes_.put(inode + kInSizeHigh, 4, pick(2) ? 0 : interesting(0));
        break;
      case 2: {
        const uint32_t flags[] = {kFlagInlineData, kFlagExtents, kFlagEaInode, 0x40000, 0x1000};
        flip_bits(inode + kInFlags, flags[pick(5)], pick(2));
        break;
      }
      case 3: {
        // Regular file, directory, symbolic link.
        const uint32_t types[] = {0x8000, 0x4000, 0xA000};
        uint32_t mode = bytes_.get(inode + kInMode, 2);
        bytes_.put(inode + kInMode, 2, (mode & 0x0FFF) | types[pick(3)]);
        break;
      }
      case 4:
        bytes_.put(inode + kInBlocksLo, 4, interesting(bytes_.get(inode + kInBlocksLo, 4)));
        break;
      case 5:
        mutate_extents(inode);
        break;
      case 6:
        mutate_inode_xattrs(inode);
        break;
      case 7:
        mutate_block_xattrs(inode);
        break;
      default:
        mutate_dirents(inode);
        break;
    }
  }

  void mutate_superblock() {
    const uint64_t sb = kSuper;
    switch (pick(4)) {
      case 0: {
        // inline_data, ea_inode, 64bit, meta_bg, flex_bg, extents, recover.
        const uint32_t incompat[] = {0x8000, 0x400, 0x80, 0x10, 0x200, 0x40, 0x4};
        flip_bits(sb + kSbFeatureIncompat, incompat[pick(7)], pick(2));
        break;
      }
      case 1: {
        // bigalloc, huge_file, gdt_csum, metadata_csum.
        const uint32_t ro_compat[] = {0x200, 0x8, 0x10, 0x400};
        flip_bits(sb + kSbFeatureRoCompat, ro_compat[pick(4)], pick(2));
        break;
      }
      default: {
        const size_t fields[] = {kSbLogClusterSize,  kSbBlocksPerGroup, kSbClustersPerGroup,
                                 kSbInodeSize,       kSbDescSize,       kSbFirstMetaBg,
                                 kSbLogGroupsPerFlex};
        const unsigned widths[] = {4, 4, 4, 2, 2, 4, 1};
        unsigned f = pick(7);
        uint64_t at = sb + fields[f];
        bytes_.put(at, widths[f],
                   pick(2) ? bytes_.get(at, widths[f]) + pick(3) - 1
                           : interesting(bytes_.get(at, widths[f])));
        break;
      }
    }
  }

  // One field of the descriptor of one of the first groups: where its
  // bitmaps and inode table are, its flags and counts.
  void mutate_group_descriptor() {
    const uint32_t bs = layout_.block_size;
    const bool wide = bytes_.get(kSuper + kSbFeatureIncompat, 4) & kIncompat64Bit;
    uint32_t desc = wide ? bytes_.get(kSuper + kSbDescSize, 2) : 32;
    if (desc < 32 || desc > 1024) desc = 32;
    uint64_t gdt = (uint64_t{bytes_.get(kSuper + kSbFirstDataBlock, 4)} + 1) * bs;
    uint64_t gd = gdt + uint64_t{desc} * pick(4);
    // Block bitmap, inode bitmap, inode table, free blocks, flags, unused inodes.
    const unsigned offs[] = {0x00, 0x04, 0x08, 0x0C, 0x12, 0x1C};
    const unsigned widths[] = {4, 4, 4, 2, 2, 2};
    unsigned f = pick(6);
    if (offs[f] == 0x12) {
      flip_bits(gd + 0x12, 1u << pick(3),
                pick(2));  // inode and block bitmaps uninitialised, table zeroed
      return;
    }
    bytes_.put(gd + offs[f], widths[f], interesting(bytes_.get(gd + offs[f], widths[f])));
  }

  void mutate_once() {
    if (focus_ == Focus::kFreeSpace) {
      switch (pick(3)) {
        case 0:
          mutate_superblock();
          return;
        case 1:
          mutate_group_descriptor();
          return;
        default:
          break;  // and now and then a file's fields, which change nothing the walk reads
      }
    }
    if (pick(8) == 0) {
      mutate_superblock();
    } else if (pick(8) == 0) {
      mutate_group_descriptor();
    } else {
      mutate_inode(any_inode());
    }
  }

  Bytes bytes_;
  Layout layout_;
  std::minstd_rand rng_;
  Focus focus_;
  std::vector<uint64_t> inodes_;  // byte offsets of the in-use inodes looked at
  std::vector<uint64_t> large_;   // those of them larger than a block
  uint64_t etc_ = 0;              // /etc, or 0 when not found
  uint64_t fstab_ = 0;            // /etc/fstab, or 0 when not found
};

}  // namespace image_mutator

namespace image_mutator {

// One function per mark, each with a coverage counter of its own.
template <std::size_t N>
[[gnu::noinline]] void mark() {
  static volatile int hits;
  hits = hits + 1;
}

template <std::size_t... I>
constexpr std::array<void (*)(), sizeof...(I)> marks(std::index_sequence<I...>) {
  return {&mark<I>...};
}

inline constexpr auto kMarks = marks(std::make_index_sequence<64>());

}  // namespace image_mutator

/// Makes `value` (an error code of libext2fs, say) a coverage feature of
/// the target. The library is not instrumented, so without this an image
/// that takes a new path through it looks like any other and is dropped,
/// and with it the ground the mutator had gained.
inline void mark_value(uint64_t value) {
  image_mutator::kMarks[(value * 0x9E3779B97F4A7C15u) >> 58]();
}

/// The body of LLVMFuzzerCustomMutator for the image targets: mostly the
/// structured changes above, sometimes libFuzzer's own byte mutations.
inline size_t mutate_image(uint8_t* data, size_t size, size_t max_size, unsigned seed,
                           image_mutator::Focus focus) {
  image_mutator::Mutator m(data, size, seed, focus);
  if (seed % 8 != 0 && m.mutate()) return size;
  return LLVMFuzzerMutate(data, size, max_size);
}

}  // namespace tbtest
