// SPDX-License-Identifier: GPL-2.0-or-later
// gapscan: how fragmented is the free space of an ext2/3/4 file system?
// Reads the command line and hands over to run().
// Neither header declares C linkage for C++ by itself.
extern "C" {
#include <et/com_err.h>
}
#include <ext2fs/ext2_err.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "gapscan.hpp"
#include "options.hpp"
#include "std_descriptors.hpp"

int main(int argc, char** argv) {
  if (!toolbox::open_standard_fds()) return gapscan::kExitFailure;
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
