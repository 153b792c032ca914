// SPDX-License-Identifier: GPL-2.0-or-later
// Test helper: an anonymous in-memory file to stand in for the console or
// the log file, and a way to read back what was written to it.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <string>

namespace jotrun_test {

class MemFile {
 public:
  MemFile() : fd_(memfd_create("jotrun-test", 0)) {}
  ~MemFile() {
    if (fd_ >= 0) close(fd_);
  }
  MemFile(const MemFile&) = delete;
  MemFile& operator=(const MemFile&) = delete;
  int fd() const { return fd_; }
  /// Everything written so far.
  std::string contents() const {
    std::string data;
    char buffer[65536];
    ssize_t n;
    off_t offset = 0;
    while ((n = pread(fd_, buffer, sizeof buffer, offset)) > 0) {
      data.append(buffer, static_cast<size_t>(n));
      offset += n;
    }
    return data;
  }

 private:
  int fd_;
};

}  // namespace jotrun_test
