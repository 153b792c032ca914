// SPDX-License-Identifier: GPL-2.0-or-later
// Closed standard descriptors, opened on /dev/null in the direction that
// keeps them unusable for what they were meant.
#include "std_descriptors.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace toolbox {

bool open_standard_fds() {
  for (int fd = 0; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    int flags = fd == STDOUT_FILENO ? O_RDONLY : O_WRONLY;
    // The lowest free number is taken, and the ones below are open by now.
    if (open("/dev/null", flags | O_NOCTTY) != fd) return false;
  }
  return true;
}

}  // namespace toolbox
