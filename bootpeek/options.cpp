// SPDX-License-Identifier: GPL-2.0-or-later
// Command line of bootpeek.
#include "options.hpp"

#include <unistd.h>

#include "i18n.hpp"

namespace bootpeek {
namespace {

constexpr char kOptionString[] = "rv";
constexpr char kVersion[] = "1.45.3";
constexpr char kVersionDate[] = "14-Jul-2019";

}  // namespace

void print_version(FILE* out) {
  std::fprintf(out, "%s %s (%s)\n", kProgramName, kVersion, kVersionDate);
}

void print_usage(FILE* err) { std::fprintf(err, _("Usage: %s -r device\n"), kProgramName); }

bool parse_options(int argc, char** argv, Options* options, FILE* out) {
  int c;
  while ((c = getopt(argc, argv, kOptionString)) != -1) {
    switch (c) {
      case 'r':
        ++options->root_mode;
        break;
      case 'v':
        // Shows the version and goes on: -v does not end the run.
        print_version(out);
        break;
      default:
        return false;
    }
  }
  if (argc - optind != 1) return false;
  options->device = argv[optind];
  return true;
}

}  // namespace bootpeek
