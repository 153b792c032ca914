// SPDX-License-Identifier: GPL-2.0-or-later
// An in-memory file with a path that any open() accepts, so that a fuzz
// target can hand its bytes as an image to libext2fs's own unix I/O manager,
// the one the programs use. Header only: fuzz targets link no test library.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace tbtest {

/// A memfd holding one image at a time, named by /proc/self/fd/N.
class MemoryImage {
 public:
  MemoryImage() : fd_(memfd_create("image", MFD_CLOEXEC)) {
    if (fd_ >= 0) path_ = "/proc/self/fd/" + std::to_string(fd_);
  }
  ~MemoryImage() {
    if (fd_ >= 0) close(fd_);
  }
  MemoryImage(const MemoryImage&) = delete;
  MemoryImage& operator=(const MemoryImage&) = delete;

  /// Replaces the content with the `size` bytes at `data`; false on failure.
  bool assign(const uint8_t* data, size_t size) {
    if (fd_ < 0 || ftruncate(fd_, 0) != 0) return false;
    size_t done = 0;
    while (done < size) {
      ssize_t n = pwrite(fd_, data + done, size - done, static_cast<off_t>(done));
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }

  /// The path that opens the image; "" when the memfd could not be made.
  const std::string& path() const { return path_; }

 private:
  int fd_;
  std::string path_;
};

}  // namespace tbtest
