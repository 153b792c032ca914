// SPDX-License-Identifier: GPL-2.0-or-later
// Command line of gapscan: the getopt string, the usage text and the
// settings they fill in, side by side.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace gapscan {

/// getopt option string.
constexpr const char* kOptString = "c:h";
/// Usage line (printf format taking the program name as invoked).
constexpr const char* kUsageFormat = "usage: %s [-c chunksize in kb] [-h] device_name\n";

/// Settings taken from the command line, set once.
struct Options {
  uint64_t chunk_bytes = 0;  // chunk size in bytes from -c; 0 when none (or 0) was given
  std::string device;        // the device or image file named on the command line
};

/// Outcome of reading one -c argument.
enum class ChunkParse {
  kOk,             // *bytes holds the chunk size in bytes
  kBadNumber,      // characters follow the number
  kNotPowerOfTwo,  // more than one bit set
  kTooLarge,       // a power of two whose byte count does not fit 64 bits
};

/// Reads a chunk size in KB written as strtoull accepts it with base 0 and
/// turns it into bytes.
ChunkParse parse_chunk_size(const char* text, uint64_t* bytes);

/// Reads argv with getopt. On success fills *options and returns true. On
/// any error, or -h, writes the diagnostics and the usage line to `err` and
/// returns false (the caller exits with status 1).
bool parse_options(int argc, char** argv, Options* options, FILE* err);

}  // namespace gapscan
