// SPDX-License-Identifier: GPL-2.0-or-later
// Command line of dirweigh: the option string, the usage text, the size
// parser and the settings they fill, kept side by side.
#pragma once

#include <cstdint>
#include <cstdio>

namespace dirweigh {

/// getopt option string; -d is accepted but not advertised in the usage.
inline constexpr const char* kOptString = "b:hdve:i:V";
/// Version printed by -V.
inline constexpr const char* kVersion = "5.0.0";
/// Largest block size the target file system can have.
inline constexpr std::uint64_t kMaxBlocksize = 65536;
/// Default block size, and the default log length in blocks.
inline constexpr std::uint64_t kDefaultBlocksize = 4096;
inline constexpr std::uint64_t kDefaultLogBlocks = 1000;

/// Settings fixed once the command line is read.
struct Options {
  std::uint64_t blocksize = kDefaultBlocksize;  // block size of the target file system, bytes
  std::uint64_t logsize = 0;                    // log size in bytes (internal or external)
  int internal_log = 0;                         // count of -i; non-zero: log counts in the total
  int external_log = 0;                         // count of -e; non-zero: log reported separately
  bool verbose = false;                         // -v: table output
  int debug_lines = 0;                          // count of -d: print the counters of each tree
};

/// What main does after the command line was read.
enum class Action {
  kRun,      // walk the operands from `first_operand` on
  kVersion,  // -V: print the version line and exit 0
  kFail,     // a message and the usage text went to the error stream: exit 1
};

/// Reads a size: a number in C notation (decimal, 0x hex, 0 octal, optional
/// sign), optionally followed by exactly one of "k", "m", "g" (x1024,
/// x1024^2, x1024^3). A negative number reads as its unsigned 64-bit value;
/// a multiplier that would carry the value past 64 bits gives the largest
/// value instead of wrapping. False, with `*size` untouched, for text that is
/// not such a size: no digits, or anything after the number but one of the
/// three lowercase suffixes.
bool read_size(const char* text, std::uint64_t* size);

/// read_size, with 0 for text that is not a size.
std::uint64_t parse_size(const char* text);

/// Prints the usage text with `prog` as the program name.
void print_usage(std::FILE* out, const char* prog);

/// Parses argv with getopt into `opts` and sets `*first_operand` to the
/// index of the first directory. Refusals and the usage text go to `err`;
/// getopt itself prints its diagnostics on standard error. Also settles the
/// default log when neither -i nor -e was given.
Action parse_options(int argc, char** argv, const char* prog, Options* opts, int* first_operand,
                     std::FILE* err);

}  // namespace dirweigh
