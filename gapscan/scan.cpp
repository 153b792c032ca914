// libext2fs and FS_IOC_GETFSMAP: the free extents of one file system.
#include "scan.hpp"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "live_map.hpp"

namespace gapscan {
namespace {

constexpr int kMountPathMax = 4096;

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

errcode_t find_free_runs(ext2_filsys fs, ExtentStats* stats) {
  // The block bitmap takes block numbers and maps them to clusters itself,
  // so no cluster shift is applied here; a search that lands inside a free
  // cluster answers with the block it started from.
  const blk64_t end = ext2fs_blocks_count(fs->super);
  blk64_t pos = fs->super->s_first_data_block;
  while (pos < end) {
    blk64_t start;
    errcode_t err = ext2fs_find_first_zero_block_bitmap2(fs->block_map, pos, end - 1, &start);
    if (err == ENOENT) break;
    if (err != 0) return err;
    blk64_t stop;
    err = ext2fs_find_first_set_block_bitmap2(fs->block_map, start, end - 1, &stop);
    if (err == ENOENT) {
      stop = end;
    } else if (err != 0) {
      return err;
    }
    add_free_run(stats, start, stop);
    pos = stop;
  }
  return 0;
}

errcode_t walk_block_bitmap(ext2_filsys fs, ExtentStats* stats, uint64_t* free_total) {
  *free_total = ext2fs_free_blocks_count(fs->super);
  errcode_t err = ext2fs_read_block_bitmap(fs);
  if (err != 0) return err;
  return find_free_runs(fs, stats);
}

}  // namespace gapscan
