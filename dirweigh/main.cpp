// SPDX-License-Identifier: GPL-2.0-or-later
// dirweigh: estimates how large a file system must be to hold each of the
// directory trees named on the command line, log and overhead included.
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>

#include "cgroup_limits.hpp"
#include "estimate.hpp"
#include "i18n.hpp"
#include "options.hpp"
#include "report.hpp"
#include "std_descriptors.hpp"
#include "walk.hpp"

namespace {

constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;

// The program reports under the last component of its invocation path.
const char* program_name(int argc, char** argv) {
  if (argc < 1 || argv[0] == nullptr || argv[0][0] == '\0') return "dirweigh";
  const char* slash = std::strrchr(argv[0], '/');
  return slash != nullptr && slash[1] != '\0' ? slash + 1 : argv[0];
}

// Walks one operand and prints its result; false when the walk failed.
bool weigh(const char* prog, const char* directory, const dirweigh::Options& opts) {
  dirweigh::Counters counters;
  bool ok = true;
  // The walk keeps busy every processor it may use; its counts do not
  // depend on how many.
  const int threads = toolbox::usable_processors();
  if (dirweigh::walk_tree(directory, opts.blocksize, threads, &counters) != 0) {
    std::fprintf(stderr, _("%s: cannot walk %s: %s\n"), prog, directory, std::strerror(errno));
    ok = false;
  }
  if (opts.debug_lines != 0) dirweigh::print_counters(stdout, counters);
  std::uint64_t blocks = dirweigh::estimate_blocks(counters, opts);
  double megabytes = dirweigh::to_megabytes(blocks, opts.blocksize);
  if (opts.verbose) {
    dirweigh::print_table_row(stdout, directory, opts.blocksize, blocks, megabytes, opts.logsize);
  } else {
    dirweigh::print_estimate_line(stdout, directory, megabytes);
    if (opts.external_log != 0) {
      dirweigh::print_external_log_line(stdout, opts.logsize, opts.blocksize);
    }
  }
  return ok;
}

// A full disk or closed pipe must not pass for a successful run.
int finish_output(const char* prog, int status) {
  bool failed = std::fflush(stdout) != 0 || std::ferror(stdout);
  if (std::fclose(stdout) != 0) failed = true;
  if (failed) {
    int saved = errno != 0 ? errno : EIO;
    std::fprintf(stderr, _("%s: write error: %s\n"), prog, std::strerror(saved));
    return kExitFailure;
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  if (!toolbox::open_standard_fds()) return kExitFailure;
  std::setlocale(LC_ALL, "");
  bindtextdomain(dirweigh::kTextDomain, dirweigh::kLocaleDir);
  textdomain(dirweigh::kTextDomain);
  const char* prog = program_name(argc, argv);

  dirweigh::Options opts;
  int first = 0;
  switch (dirweigh::parse_options(argc, argv, prog, &opts, &first, stderr)) {
    case dirweigh::Action::kFail:
      return kExitFailure;
    case dirweigh::Action::kVersion:
      std::printf(_("%s version %s\n"), prog, dirweigh::kVersion);
      return finish_output(prog, kExitSuccess);
    case dirweigh::Action::kRun:
      break;
  }

  if (opts.verbose) dirweigh::print_table_header(stdout);
  int status = kExitSuccess;
  for (int i = first; i < argc; ++i) {
    if (!weigh(prog, argv[i], opts)) status = kExitFailure;
  }
  return finish_output(prog, status);
}
