// gapscan: how fragmented is the free space of an ext2/3/4 file system?
// Reads the command line and hands over to run().
// Neither header declares C linkage for C++ by itself.
extern "C" {
#include <et/com_err.h>
}
#include <ext2fs/ext2_err.h>

#include <cstdio>

#include "gapscan.hpp"
#include "options.hpp"

int main(int argc, char** argv) {
  // First of all, so that every library error code can be rendered as text.
  add_error_table(&et_ext2_error_table);
  gapscan::Options options;
  if (!gapscan::parse_options(argc, argv, &options, stderr)) return gapscan::kExitFailure;
  return gapscan::run(options, argv[0]);
}
