// SPDX-License-Identifier: GPL-2.0-or-later
// Command-line parsing of gapscan.
#include "options.hpp"

#include <unistd.h>

#include <cstdlib>

namespace gapscan {

ChunkParse parse_chunk_size(const char* text, uint64_t* bytes) {
  char* end = nullptr;
  unsigned long long kb = std::strtoull(text, &end, 0);
  if (*end != '\0') return ChunkParse::kBadNumber;
  if ((kb & (kb - 1)) != 0) return ChunkParse::kNotPowerOfTwo;
  // Times 1024 must stay exact: a wrapped product would turn a huge chunk
  // size into 0 (no chunks at all) without a word.
  if (kb > (UINT64_MAX >> 10)) return ChunkParse::kTooLarge;
  *bytes = static_cast<uint64_t>(kb) << 10;
  return ChunkParse::kOk;
}

bool parse_options(int argc, char** argv, Options* options, FILE* err) {
  const char* prog = argv[0];
  auto usage = [&] {
    std::fprintf(err, kUsageFormat, prog);
    return false;
  };
  int c;
  while ((c = getopt(argc, argv, kOptString)) != -1) {
    if (c != 'c') return usage();  // -h, or getopt already explained the fault
    switch (parse_chunk_size(optarg, &options->chunk_bytes)) {
      case ChunkParse::kOk:
        break;
      case ChunkParse::kBadNumber:
        std::fprintf(err, "%s: bad chunk size '%s'\n", prog, optarg);
        return usage();
      case ChunkParse::kNotPowerOfTwo:
        std::fprintf(err, "%s: chunk size must be a power of 2.\n", prog);
        return usage();
      case ChunkParse::kTooLarge:
        std::fprintf(err, "%s: chunk size too large.\n", prog);
        return usage();
    }
  }
  if (optind >= argc) {
    std::fprintf(err, "%s: missing device name.\n", prog);
    return usage();
  }
  options->device = argv[optind];  // further arguments are ignored
  return true;
}

}  // namespace gapscan
