// SPDX-License-Identifier: GPL-2.0-or-later
// Parses tapgate's arguments: any order, each may repeat, the last one wins.
#include "options.hpp"

#include <stdlib.h>
#include <string.h>

namespace tapgate {
namespace {

constexpr const char kVnetArg[] = "--use-vnet";
constexpr const char kBridgePrefix[] = "--br=";
constexpr const char kFdPrefix[] = "--fd=";

bool has_prefix(const char* arg, const char* prefix, const char** rest) {
  size_t length = strlen(prefix);
  if (strncmp(arg, prefix, length) != 0) return false;
  *rest = arg + length;
  return true;
}

// Leading white space and a sign are accepted, conversion stops at the first
// non-digit, no digits give 0. The number is read as 64 bits whatever the
// width of long (saturating beyond that) and kept as a 32-bit int, modulo
// 2^32: 4294967299 is 3 on every architecture.
int parse_fd(const char* text) { return static_cast<int>(strtoll(text, nullptr, 10)); }

}  // namespace

bool parse_options(int argc, char** argv, Options* options) {
  if (argc < 2) return false;
  for (int i = 1; i < argc; ++i) {
    const char* rest = nullptr;
    if (strcmp(argv[i], kVnetArg) == 0) {
      options->use_vnet = true;
    } else if (has_prefix(argv[i], kBridgePrefix, &rest)) {
      options->bridge = rest;
    } else if (has_prefix(argv[i], kFdPrefix, &rest)) {
      options->socket_fd = parse_fd(rest);
    } else {
      return false;
    }
  }
  return options->bridge != nullptr && options->socket_fd != -1;
}

}  // namespace tapgate
