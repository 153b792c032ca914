// SPDX-License-Identifier: GPL-2.0-or-later
// The two forms of log output: a plain message, and one prefixed with the
// local date and time, the microseconds and the caller's kernel thread id.
#pragma once

#include <cstdio>

namespace sigfeed {

/// Writes the formatted message to `stream` and flushes it. A failed write
/// is remembered for log_write_error().
void log_plain(std::FILE* stream, const char* format, ...) __attribute__((format(printf, 2, 3)));

/// Writes "YYYY-MM-DD HH:MM:SS.<microseconds> <thread id> " and then the
/// formatted message to `stream`, and flushes it.
void log_stamped(std::FILE* stream, const char* format, ...) __attribute__((format(printf, 2, 3)));

/// The errno of the first log write that failed in this process, or 0.
int log_write_error();

}  // namespace sigfeed
