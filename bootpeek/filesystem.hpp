// SPDX-License-Identifier: GPL-2.0-or-later
// The one piece of bootpeek that talks to libext2fs: choosing the I/O
// manager, opening the file system and loading /etc/fstab out of it.
#pragma once

#include <ext2fs/ext2fs.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace bootpeek {

/// The largest /etc/fstab that is read; anything larger is refused (EFBIG).
constexpr uint32_t kFstabMax = 65536;

/// Releases a buffer from the C allocator.
struct FreeDeleter {
  void operator()(char* p) const { std::free(p); }
};

/// The loaded text of /etc/fstab.
struct FstabText {
  std::unique_ptr<char, FreeDeleter> data;  // file size + 1 bytes, zero-filled before the read
  int32_t count = 0;                        // bytes actually read
};

/// True when the test I/O layer is asked for: TEST_IO_FLAGS or TEST_IO_BLOCK
/// present in the environment, whatever its value (pass getenv's results).
bool wants_test_io(const char* test_io_flags, const char* test_io_block);

/// The I/O manager chosen from the environment; for the test I/O layer it
/// also makes the unix manager its backing manager.
io_manager choose_io_manager();

/// True when `device` is something a file system is read from: a block
/// device or a regular file (an image). A FIFO, socket, character device or
/// directory is not: opening or reading some of them blocks. Looked at with
/// stat, never opened. A path stat cannot look at counts as true: opening it
/// fails on its own.
bool is_device_or_image(const char* device);

/// Opens the file system on `device` read-only with the library's defaults,
/// block numbers of 64 bits included (bigalloc needs them).
errcode_t open_filesystem(const char* device, io_manager manager, ext2_filsys* fs);

/// What load_fstab returns when a symbolic link on the way to /etc/fstab
/// names nothing.
constexpr errcode_t kDanglingLink = ENOLINK;

/// Loads /etc/fstab out of `fs`. /etc and /etc/fstab may each be a symbolic
/// link inside the file system: an absolute target from the file system's
/// root (".." of the root is the root), a relative one from the link's
/// directory, at most 8 links in a row and 64 in all per name
/// (EXT2_ET_SYMLINK_LOOP beyond). Names are looked up and links followed
/// here, not by the library, which trusts the lengths an image gives and
/// reads or writes past its buffers; only what the kernel would read is
/// read, and what it would find corrupted is refused: a directory is
/// searched only in the blocks within its size and its entries are checked
/// (EXT2_ET_DIR_CORRUPTED); a link whose recorded length does not fit where
/// its target is kept, inline data that does not lie inside its inode, and
/// an attribute inode met as a file are EXT2_ET_INODE_CORRUPTED; an extent
/// tree more than 5 levels deep is EXT2_ET_EXTENT_HEADER_BAD. Returns 0, or
/// the failing call's code; kDanglingLink when a link names nothing, EFBIG
/// when the file is larger than kFstabMax, ENOMEM when its buffer cannot be
/// had, EISDIR when it is a directory and EINVAL when it is some other kind
/// of file that is not a regular one.
errcode_t load_fstab(ext2_filsys fs, FstabText* text);

}  // namespace bootpeek
