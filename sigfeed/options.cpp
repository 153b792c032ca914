// SPDX-License-Identifier: GPL-2.0-or-later
// Command line of sigfeed.
#include "options.hpp"

#include <unistd.h>

#include <cstdio>

namespace sigfeed {

namespace {
constexpr char kOptionString[] = "f:dh";
constexpr char kUsage[] = "Usage: %s -f fingerprints [-d]\n";
}  // namespace

OptionsStatus parse_options(int argc, char** argv, Options* options) {
  int c = 0;
  while ((c = getopt(argc, argv, kOptionString)) != -1) {
    switch (c) {
      case 'f':
        options->path = optarg;  // given twice, the last one counts
        break;
      case 'd':
        options->remove = true;
        break;
      default:  // -h, an unknown option, -f without its argument
        return OptionsStatus::kUsage;
    }
  }
  // Operands are ignored.
  return !options->path ? OptionsStatus::kNoFile : OptionsStatus::kRun;
}

void print_usage(const char* argv0, std::FILE* stream) { std::fprintf(stream, kUsage, argv0); }

}  // namespace sigfeed
