// SPDX-License-Identifier: GPL-2.0-or-later
// Command line of bootpeek: the option string, the usage text, the version
// line and the settings they produce.
#pragma once

#include <cstdio>

namespace bootpeek {

/// The name bootpeek reports under, whatever argv[0] says.
constexpr char kProgramName[] = "bootpeek";

/// Settings from the command line.
struct Options {
  int root_mode = 0;             // number of -r seen; non-zero prints the root types
  const char* device = nullptr;  // the one operand: a device path or a LABEL=/UUID= tag
};

/// Writes the version line to `out`.
void print_version(FILE* out);

/// Writes the (translated) usage line to `err`.
void print_usage(FILE* err);

/// Reads the options with getopt, printing the version line to `out` for each
/// -v on the way. Returns false (after getopt's own diagnostic for an unknown
/// option) when the usage applies: unknown option, no operand or more than one.
bool parse_options(int argc, char** argv, Options* options, FILE* out);

}  // namespace bootpeek
