// SPDX-License-Identifier: GPL-2.0-or-later
// Command line of sigfeed: the getopt string, the usage text and the
// settings they produce, side by side.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

namespace sigfeed {

/// Exit status for -h, an unknown option or -f without its argument.
constexpr int kExitUsage = 255;
/// Exit status when no fingerprint file was named.
constexpr int kExitNoFile = 254;

/// Settings from the command line.
struct Options {
  std::optional<std::string> path;  // fingerprint file (-f); unset when not given
  bool remove = false;              // -d: remove the file's fingerprints instead of adding
};

/// Outcome of parse_options().
enum class OptionsStatus { kRun, kUsage, kNoFile };

/// Reads argv with getopt ("f:dh"). kUsage: the caller prints the usage
/// text and exits kExitUsage; kNoFile: it exits kExitNoFile silently.
OptionsStatus parse_options(int argc, char** argv, Options* options);

/// Writes "Usage: <argv0> -f fingerprints [-d]" and a newline to `stream`.
void print_usage(const char* argv0, std::FILE* stream);

}  // namespace sigfeed
