// SPDX-License-Identifier: GPL-2.0-or-later
// Reads jotrun's command line with getopt.
#include "options.hpp"

#include <unistd.h>

namespace jotrun {

bool parse_options(int argc, char** argv, Options* options) {
  *options = Options{};
  optind = 0;  // full re-initialisation, so a second parse starts afresh
  int letter;
  while ((letter = getopt(argc, argv, kOptionString)) != -1) {
    switch (letter) {
      case 'a':
        options->append = true;
        break;
      case 's':
        options->skip_sections = true;
        break;
      case 'v':
        options->verbose = true;
        break;
      default:  // getopt has already said what was wrong; parsing goes on
        break;
    }
  }
  if (argc - optind < 2) return false;
  options->log_path = argv[optind];
  options->stdin_mode = std::string(argv[optind + 1]) == "-";
  if (!options->stdin_mode) {
    for (int i = optind + 1; i < argc; ++i) options->command.emplace_back(argv[i]);
  }
  return true;
}

}  // namespace jotrun
