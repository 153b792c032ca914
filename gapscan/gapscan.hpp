// SPDX-License-Identifier: GPL-2.0-or-later
// The whole run of gapscan after the command line: open, heading, live
// query or bitmap walk, report, close.
#pragma once

#include "options.hpp"

namespace gapscan {

/// Exit statuses.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;

/// Scans the file system named in `options` and prints its report to
/// standard output; failures go to standard error through com_err, with
/// `prog` (the program name as invoked) for the program's own messages.
/// Returns the exit status.
int run(const Options& options, const char* prog);

}  // namespace gapscan
