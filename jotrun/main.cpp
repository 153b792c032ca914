// SPDX-License-Identifier: GPL-2.0-or-later
// jotrun: runs a command (or copies standard input), shows its output on
// standard output and saves it, between a header and a trailer, in a log
// file; when the log cannot be opened yet, a background process saves it.
#include <errno.h>
#include <stdio.h>
#include <unistd.h>

#include <ctime>

#include "emit.hpp"
#include "log_layout.hpp"
#include "options.hpp"
#include "process.hpp"
#include "std_descriptors.hpp"

int main(int argc, char** argv) {
  using namespace jotrun;
  if (!toolbox::open_standard_fds()) return 1;
  ignore_output_signals();
  Options options;
  if (!parse_options(argc, argv, &options)) {
    printf(kUsageFormat, argv[0]);
    return 1;
  }
  Router router(1, 2, argv[0]);
  router.set_log_name(options.log_path);
  // Opened once, before anything is written; until it opens, the log is
  // held. A refused path is never written: the log is dropped.
  LogOpen log = open_log(options);
  if (log.refusal != nullptr) {
    fprintf(stderr, kRefusalFormat, argv[0], options.log_path.c_str(), log.refusal);
    router.drop_log();
  }
  router.set_log_fd(log.fd);
  int header_targets = options.verbose ? (TO_LOG | TO_CONSOLE) : TO_LOG;

  write_header(router, header_targets, options.command, ctime_text(std::time(nullptr)));
  Outcome outcome = options.stdin_mode ? copy_stdin(router, options) : run_program(router, options);
  if (outcome.failed_call != nullptr) {
    errno = outcome.error;
    perror(outcome.failed_call);
    if (outcome.fatal) return 1;
  }
  write_trailer(router, header_targets, ctime_text(std::time(nullptr)));

  if (router.log_fd() < 0 && !router.log_dropped()) {
    int error = 0;
    switch (save_later(router, options, &error)) {
      case SaveRole::kForkFailed:
        errno = error;
        perror("fork");
        return 1;
      case SaveRole::kForeground:
        if (options.verbose) printf("Backgrounding to save %s later\n", options.log_path.c_str());
        return outcome.exit_status;
      case SaveRole::kSaver:
        break;
    }
  }
  if (router.log_fd() >= 0) close(router.log_fd());
  return outcome.exit_status;
}
