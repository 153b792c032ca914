// SPDX-License-Identifier: GPL-2.0-or-later
// The part of jotrun that deals with processes and signals: running the
// command behind a pipe, copying standard input, and the background saver.
#pragma once

#include "emit.hpp"
#include "log_file.hpp"
#include "options.hpp"

namespace jotrun {

/// How a step ended. A failed system call is named for perror by the caller.
struct Outcome {
  int exit_status = 0;                // jotrun's exit status so far
  const char* failed_call = nullptr;  // name for perror, or null
  int error = 0;                      // errno of the failed call
  bool fatal = false;                 // the run ends now: no trailer, nothing saved
};

/// Ignores SIGPIPE and SIGXFSZ from now on, so that neither a console
/// whose reader has gone nor a file-size limit reached by the log can end
/// jotrun before the command has ended: those writes fail instead (console
/// failures silently, log failures with one notice). The command started
/// later gets both signals back as jotrun found them.
void ignore_output_signals();

/// Opens the log file as options say, with open_log_file.
LogOpen open_log(const Options& options);

/// Program mode: runs the command with its output in a pipe, copies that
/// output until the command has ended and the pipe holds nothing more it
/// left, passes SIGINT, SIGTERM and SIGHUP on while it runs (each one that
/// was ignored at start stays ignored, for the command too), and writes the
/// status line. `pipe` and `fork` failures are fatal; a failed `waitpid` gives
/// exit status 1 without a status line.
Outcome run_program(Router& router, const Options& options);

/// Stdin mode: copies standard input until five idle reads in a row.
Outcome copy_stdin(Router& router, const Options& options);

/// Role of the process after `save_later`.
enum class SaveRole { kForeground, kSaver, kForkFailed };

/// Forks the background saver. The foreground returns at once; the saver
/// detaches (new session, standard streams on /dev/null and every other
/// inherited descriptor closed, so that nobody waits on a pipe it holds),
/// retries the open once a second until it succeeds, writes the held log
/// and returns. When the open refuses the path, the saver drops the held
/// log and returns without writing anything.
SaveRole save_later(Router& router, const Options& options, int* error);

}  // namespace jotrun
