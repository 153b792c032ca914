// SPDX-License-Identifier: GPL-2.0-or-later
// The frame of every log: the header before the copied output, the status
// line of the command and the trailer after it.
#pragma once

#include <ctime>
#include <string>
#include <vector>

#include "emit.hpp"

namespace jotrun {

/// The line of hyphens that ends every run's log, so appended runs stay apart.
inline constexpr const char* kTrailerRule = "----------------\n";

/// The time as libc's ctime renders it: 24 characters and a newline.
std::string ctime_text(std::time_t when);

/// Header: "Log of ", then "stdin" (empty `command`) or each word of the
/// command followed by a blank, a newline, the time line and an empty line.
void write_header(Router& router, int targets, const std::vector<std::string>& command,
                  const std::string& time_line);

/// Trailer: an empty line, the time line and the hyphen line.
void write_trailer(Router& router, int targets, const std::string& time_line);

/// What a wait status of the command means for the log and the exit status.
struct StatusReport {
  std::string line;  // status line for console and log; empty when there is none
  int exit_status;   // exit status of jotrun
};

/// Exit code c: status c, and a line when c is not 0. Death by signal n: the
/// line "<program>died with signal n" (no blank, as always) and status 1.
StatusReport describe_wait_status(const std::string& program, int wait_status);

}  // namespace jotrun
