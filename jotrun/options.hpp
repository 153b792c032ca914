// SPDX-License-Identifier: GPL-2.0-or-later
// Command line of jotrun: the option string, the usage text and the settings
// they produce, side by side.
#pragma once

#include <string>
#include <vector>

namespace jotrun {

/// "+" stops at the first operand: everything after the log path belongs to
/// the command, its options included.
inline constexpr const char* kOptionString = "+asv";
inline constexpr const char* kUsageFormat = "Usage: %s [-asv] logfile program\n";

/// Settings taken once from the command line.
struct Options {
  bool append = false;         // -a: append to the log instead of truncating it
  bool skip_sections = false;  // -s: text between 0x01 and 0x02 stays out of the log
  bool verbose = false;        // -v: header, trailer and the backgrounding note on the console
  std::string log_path;        // first operand, kept for the background retries
  bool stdin_mode = false;     // second operand "-": copy standard input
  std::vector<std::string> command;  // program as written, then its arguments
};

/// Parses argv with getopt. Unknown option letters are reported by getopt on
/// standard error and otherwise ignored. Returns false when fewer than two
/// operands remain (the caller prints the usage text).
bool parse_options(int argc, char** argv, Options* options);

}  // namespace jotrun
