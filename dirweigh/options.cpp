// SPDX-License-Identifier: GPL-2.0-or-later
// Command line of dirweigh: getopt loop, size parser and usage text.
#include "options.hpp"

#include <unistd.h>

#include <cstdlib>
#include <limits>

#include "i18n.hpp"

namespace dirweigh {
namespace {

// Multiplies by 2^shift, saturating instead of dropping the high bits.
std::uint64_t scale(std::uint64_t value, unsigned shift) {
  if (value > (std::numeric_limits<std::uint64_t>::max() >> shift)) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return value << shift;
}

// Fails with the message already printed, followed by the usage text.
Action refuse(std::FILE* err, const char* prog) {
  print_usage(err, prog);
  return Action::kFail;
}

// A log size must read as one: "10M" or "64K" taken as 0 would pass for a
// log of no size at all.
bool read_log_size(const char* text, std::uint64_t* logsize, std::FILE* err) {
  if (read_size(text, logsize)) return true;
  std::fprintf(err, _("logsize '%s' not understood\n"), text);
  return false;
}

}  // namespace

bool read_size(const char* text, std::uint64_t* size) {
  char* end = nullptr;
  long long number = std::strtoll(text, &end, 0);
  if (end == text) return false;  // no digits at all
  auto value = static_cast<std::uint64_t>(number);
  if (*end == '\0') {
    *size = value;
    return true;
  }
  if (end[1] != '\0') return false;  // a suffix must be the last character
  switch (*end) {
    case 'k':
      *size = scale(value, 10);
      return true;
    case 'm':
      *size = scale(value, 20);
      return true;
    case 'g':
      *size = scale(value, 30);
      return true;
    default:
      return false;
  }
}

std::uint64_t parse_size(const char* text) {
  std::uint64_t size = 0;
  read_size(text, &size);
  return size;
}

void print_usage(std::FILE* out, const char* prog) {
  std::fprintf(out,
               _("Usage: %s [opts] directory [directory ...]\n"
                 "\t-b blocksize (fundamental filesystem blocksize)\n"
                 "\t-i logsize (internal log size)\n"
                 "\t-e logsize (external log size)\n"
                 "\t-v prints more verbose messages\n"
                 "\t-V prints version and exits\n"
                 "\t-h prints this usage message\n"
                 "\n"
                 "Note:\tblocksize may have 'k' appended to indicate x1024\n"
                 "\tlogsize may also have 'm' appended to indicate (1024 x 1024)\n"),
               prog);
}

Action parse_options(int argc, char** argv, const char* prog, Options* opts, int* first_operand,
                     std::FILE* err) {
  optind = 0;  // glibc: start afresh, so the parser can run more than once
  int c;
  while ((c = getopt(argc, argv, kOptString)) != -1) {
    switch (c) {
      case 'b':
        opts->blocksize = parse_size(optarg);
        if (opts->blocksize == 0) {
          std::fprintf(err, _("blocksize %llu too small\n"),
                       static_cast<unsigned long long>(opts->blocksize));
          return refuse(err, prog);
        }
        if (opts->blocksize > kMaxBlocksize) {
          std::fprintf(err, _("blocksize %llu too large\n"),
                       static_cast<unsigned long long>(opts->blocksize));
          return refuse(err, prog);
        }
        break;
      case 'i':
        if (opts->external_log != 0) {
          std::fputs(_("already have external log noted, can't have both\n"), err);
          return refuse(err, prog);
        }
        if (!read_log_size(optarg, &opts->logsize, err)) return refuse(err, prog);
        opts->internal_log++;
        break;
      case 'e':
        if (opts->internal_log != 0) {
          std::fputs(_("already have internal log noted, can't have both\n"), err);
          return refuse(err, prog);
        }
        if (!read_log_size(optarg, &opts->logsize, err)) return refuse(err, prog);
        opts->external_log++;
        break;
      case 'v':
        opts->verbose = true;
        break;
      case 'd':
        opts->debug_lines++;
        break;
      case 'V':
        return Action::kVersion;
      default:  // -h, an unknown letter or a missing argument
        return refuse(err, prog);
    }
  }
  if (optind >= argc) return refuse(err, prog);
  *first_operand = optind;
  // The default log follows the final block size, whatever the option order.
  if (opts->internal_log == 0 && opts->external_log == 0) {
    opts->logsize = opts->blocksize * kDefaultLogBlocks;
    opts->internal_log = 1;
  }
  return Action::kRun;
}

}  // namespace dirweigh
