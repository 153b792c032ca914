// SPDX-License-Identifier: GPL-2.0-or-later
// thawcat and thawold: decompress .xz (thawcat) or .lzma (thawold) files to
// standard output. This one source is built twice; THAW_FORMAT_XZ picks the
// format of each build.
#include <errno.h>
#include <getopt.h>
#include <lzma.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "std_descriptors.hpp"
#include "thaw_decode.hpp"
#include "tool_frame.hpp"

namespace {

using lzma_tools::message_level;
using lzma_tools::print_failure;

#if !defined(THAW_FORMAT_XZ)
#error "build with THAW_FORMAT_XZ=1 (thawcat) or THAW_FORMAT_XZ=0 (thawold)"
#endif
constexpr thaw::Format kFormat = THAW_FORMAT_XZ ? thaw::Format::kXz : thaw::Format::kLzma;

constexpr char kShortOptions[] = "cdkM:hqQV";
const option kLongOptions[] = {
    {"stdout", no_argument, nullptr, 'c'},     {"to-stdout", no_argument, nullptr, 'c'},
    {"decompress", no_argument, nullptr, 'd'}, {"uncompress", no_argument, nullptr, 'd'},
    {"keep", no_argument, nullptr, 'k'},       {"quiet", no_argument, nullptr, 'q'},
    {"no-warn", no_argument, nullptr, 'Q'},    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},    {nullptr, 0, nullptr, 0},
};

constexpr char kStdinName[] = "(stdin)";

// Help texts differ between the builds only in the format they name.
constexpr const char* format_line() {
  if constexpr (kFormat == thaw::Format::kXz) {
    return "Decompress files in the .xz format to standard output.\n";
  } else {
    return "Decompress files in the .lzma format to standard output.\n";
  }
}

constexpr const char* version_format() {
  if constexpr (kFormat == thaw::Format::kXz) {
    return "thawcat (Plinvo) 5.2.4\nliblzma %s\n";
  } else {
    return "thawold (Plinvo) 5.2.4\nliblzma %s\n";
  }
}

[[noreturn]] void help() {
  printf("Usage: %s [OPTION]... [FILE]...\n", lzma_tools::program_name());
  fputs(format_line(), stdout);
  fputs(
      "\n"
      "  -d, --decompress   (ignored, only decompression is supported)\n"
      "  -k, --keep         (ignored, files are never deleted)\n"
      "  -c, --stdout       (ignored, output is always written to standard output)\n"
      "  -q, --quiet        specify *twice* to suppress errors\n"
      "  -Q, --no-warn      (ignored, the exit status 2 is never used)\n"
      "  -h, --help         display this help and exit\n"
      "  -V, --version      display the version number and exit\n"
      "\n"
      "With no FILE, or when FILE is -, read standard input.\n"
      "\n",
      stdout);
  printf("Report bugs to <%s> (in English or Finnish).\n", lzma_tools::kBugReportAddress);
  printf("%s home page: <%s>\n", lzma_tools::kPackageName, lzma_tools::kHomePage);
  lzma_tools::close_streams_and_exit(0, message_level != 0);
}

[[noreturn]] void version() {
  printf(version_format(), lzma_version_string());
  lzma_tools::close_streams_and_exit(0, message_level != 0);
}

// Options act in command-line order: -h and -V end the program at once, so
// nothing after them is looked at.
void parse_options(int argc, char** argv) {
  int c;
  while ((c = getopt_long(argc, argv, kShortOptions, kLongOptions, nullptr)) != -1) {
    switch (c) {
      case 'c':
      case 'd':
      case 'k':
      case 'Q':
        break;
      case 'q':
        lzma_tools::lower_message_level();
        break;
      case 'h':
        help();
      case 'V':
        version();
      default:
        // -M (a memory limit is not supported: no decoder is ever limited),
        // or a diagnostic that getopt_long has already printed.
        exit(1);
    }
  }
}

// Decodes one input or ends the run with its failure message. .xz input is
// decoded with one thread per processor the process may use.
void decode_to_stdout(lzma_stream* stream, FILE* input, const char* display_name) {
  static const uint32_t threads = kFormat == thaw::Format::kXz ? thaw::decoder_threads() : 1;
  std::string failure = thaw::decode_stream<kFormat>(stream, input, display_name, stdout, threads);
  if (failure.empty()) return;
  print_failure("%s", failure.c_str());
  exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  // Before any input is opened: a closed standard descriptor would take it.
  if (!toolbox::open_standard_fds()) return 1;
  lzma_tools::store_program_name(argv[0]);
  parse_options(argc, argv);

  lzma_stream stream = LZMA_STREAM_INIT;
  if (optind == argc) decode_to_stdout(&stream, stdin, kStdinName);
  for (int i = optind; i < argc; ++i) {
    const char* operand = argv[i];
    if (strcmp(operand, "-") == 0) {
      decode_to_stdout(&stream, stdin, kStdinName);
      continue;
    }
    FILE* file = fopen(operand, "rb");
    if (file == nullptr) {
      print_failure("%s: %s", operand, strerror(errno));
      exit(1);
    }
    decode_to_stdout(&stream, file, operand);
    fclose(file);
  }
  lzma_tools::close_streams_and_exit(0, message_level != 0);
}
