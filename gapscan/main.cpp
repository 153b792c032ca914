// SPDX-License-Identifier: GPL-2.0-or-later
// gapscan: how fragmented is the free space of an ext2/3/4 file system?
// Reads the command line and hands over to run().
// Neither header declares C linkage for C++ by itself.
extern "C" {
#include <et/com_err.h>
}
#include <ext2fs/ext2_err.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "gapscan.hpp"
#include "options.hpp"

namespace {

// Started with descriptor 0, 1 or 2 closed, the first file opened would take
// that number and receive what is meant for the standard stream. Each closed
// one is opened on /dev/null first, standard output for reading only, so
// that output written to it fails and is reported instead of vanishing.
bool open_standard_fds() {
  for (int fd = 0; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // The lowest free number is taken, and the ones below are open by now.
    if (open("/dev/null", fd == STDOUT_FILENO ? O_RDONLY : O_RDWR) != fd) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (!open_standard_fds()) return gapscan::kExitFailure;
  // First of all, so that every library error code can be rendered as text.
  add_error_table(&et_ext2_error_table);
  gapscan::Options options;
  if (!gapscan::parse_options(argc, argv, &options, stderr)) return gapscan::kExitFailure;
  int status = gapscan::run(options, argv[0]);
  // run() has flushed the report; only the close itself is left to fail.
  if (status == gapscan::kExitOk && std::fclose(stdout) != 0) {
    std::fprintf(stderr, "%s: write error on standard output: %s\n", argv[0], std::strerror(errno));
    return gapscan::kExitFailure;
  }
  return status;
}
