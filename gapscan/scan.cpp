// SPDX-License-Identifier: GPL-2.0-or-later
// libext2fs and FS_IOC_GETFSMAP: the free extents of one file system.
#include "scan.hpp"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "bitmap_runs.hpp"
#include "live_map.hpp"

namespace gapscan {
namespace {

constexpr int kMountPathMax = 4096;
// Bits of the block bitmap read at a time around each change between used
// and free: a window costs about as much as a few searches of the bitmap's tree.
constexpr uint64_t kWindowBits = 4096;

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};

// Runs the request loop on an open mount point; false with *failure set
// when an ioctl fails.
bool fetch_live_map(int fd, ext2_filsys fs, fsmap_head* head, ExtentStats* stats,
                    uint64_t* free_total, Failure* failure) {
  prepare_fsmap_head(head);
  *free_total = 0;
  FreeRunMerger merger(stats, free_total, fs->blocksize);
  for (;;) {
    if (ioctl(fd, FS_IOC_GETFSMAP, head) < 0) {
      *failure = {errno, fs->device_name, "while calling fsmap"};
      return false;
    }
    if (take_fsmap_reply(head, &merger)) break;
  }
  merger.finish();
  return true;
}

}  // namespace

bool is_device_or_image(const char* device) {
  struct stat st;
  if (stat(device, &st) != 0) return true;
  return S_ISBLK(st.st_mode) || S_ISREG(st.st_mode);
}

errcode_t open_filesystem(const char* device, ext2_filsys* fs) {
  errcode_t err =
      ext2fs_open(device, EXT2_FLAG_64BITS | EXT2_FLAG_FORCE, 0, 0, unix_io_manager, fs);
  if (err == 0) (*fs)->default_bitmap_type = EXT2FS_BMAP64_RBTREE;
  return err;
}

LiveResult query_live_extents(ext2_filsys fs, ExtentStats* stats, uint64_t* free_total,
                              Failure* failure) {
  int flags = 0;
  char path[kMountPathMax + 1] = "";
  errcode_t err = ext2fs_check_mount_point(fs->device_name, &flags, path, kMountPathMax);
  if (err != 0) {
    *failure = {err, fs->device_name, "while checking mount status"};
    return LiveResult::kFailed;
  }
  if (!(flags & EXT2_MF_MOUNTED)) return LiveResult::kNotMounted;
  int fd = open(path, O_RDONLY);
  if (fd < 0) {
    *failure = {errno, path, "while opening mount point"};
    return LiveResult::kFailed;
  }
  std::unique_ptr<void, FreeDeleter> buffer(std::malloc(kFsmapBufferBytes));
  if (!buffer) {
    *failure = {errno, fs->device_name, "while allocating memory"};
    close(fd);
    return LiveResult::kFailed;
  }
  bool ok =
      fetch_live_map(fd, fs, static_cast<fsmap_head*>(buffer.get()), stats, free_total, failure);
  close(fd);
  return ok ? LiveResult::kDone : LiveResult::kFailed;
}

errcode_t read_bitmap_window(ext2fs_block_bitmap map, uint64_t first, uint64_t count,
                             unsigned char* bytes) {
  // A tree bitmap with no bit set at all returns without writing a byte,
  // so every bit starts clear (free) here and only set bits are filled in.
  std::memset(bytes, 0, (count + 7) / 8);
  return ext2fs_get_block_bitmap_range2(map, first, count, bytes);
}

errcode_t find_free_runs(ext2_filsys fs, ExtentStats* stats) {
  // Everything here counts bitmap bits: clusters, which are blocks unless
  // the file system has bigalloc. The searches take block numbers and map
  // them to clusters themselves; the window read takes bit numbers.
  const int bits = fs->cluster_ratio_bits;
  const uint64_t blocks = ext2fs_blocks_count(fs->super);
  const uint64_t first_block = fs->super->s_first_data_block;
  if (blocks <= first_block) return 0;
  const uint64_t end = ((blocks - 1) >> bits) + 1;
  auto search = [&](bool want_set, uint64_t from, uint64_t* found) {
    blk64_t out = 0;
    errcode_t err =
        want_set
            ? ext2fs_find_first_set_block_bitmap2(fs->block_map, from << bits, blocks - 1, &out)
            : ext2fs_find_first_zero_block_bitmap2(fs->block_map, from << bits, blocks - 1, &out);
    *found = err == ENOENT ? end : out >> bits;
    return err == ENOENT ? 0 : err;
  };

  FreeRunCollector runs(stats, bits, first_block, blocks);
  unsigned char window[kWindowBits / 8];
  uint64_t pos = first_block >> bits;
  while (pos < end) {
    // Each window starts where the last one or a search stopped, mostly at a
    // change between used and free: read it whole, since short runs are
    // cheaper to find in bits than with searches.
    uint64_t count = end - pos < kWindowBits ? end - pos : kWindowBits;
    errcode_t err = read_bitmap_window(fs->block_map, pos, count, window);
    if (err != 0) return err;
    scan_window(window, pos, count, &runs);
    pos += count;
    if (pos == end) break;
    // A long run of either kind beyond the window is crossed with one search.
    // A clear bit is searched for only after a set one: in a tree bitmap
    // without any set bit the library's search finds no clear bit either.
    bool last_free = !(window[(count - 1) / 8] & (1u << ((count - 1) % 8)));
    uint64_t next;
    err = search(last_free, pos, &next);
    if (err != 0) return err;
    if (last_free && next > pos) runs.add(pos, next);
    pos = next;
  }
  runs.finish();
  return 0;
}

errcode_t walk_block_bitmap(ext2_filsys fs, ExtentStats* stats, uint64_t* free_total) {
  *free_total = ext2fs_free_blocks_count(fs->super);
  errcode_t err = ext2fs_read_block_bitmap(fs);
  if (err != 0) return err;
  return find_free_runs(fs, stats);
}

}  // namespace gapscan
