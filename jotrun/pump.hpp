// SPDX-License-Identifier: GPL-2.0-or-later
// The copy of the command's output: one chunk at a time from a descriptor
// to console and log, and the copy loop of stdin mode.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string_view>

#include "emit.hpp"

namespace jotrun {

/// Most bytes taken by one read under -s: the console decision of -s is
/// made per chunk, so chunk boundaries show there and stay at this size.
inline constexpr size_t kChunkMax = 4095;
/// Most bytes taken by one read without -s, where chunk boundaries leave no
/// trace in console or log: larger reads halve the system calls per byte.
inline constexpr size_t kPlainChunkMax = 65536;
/// Idle reads in a row (end of input or EINTR) that end stdin mode.
inline constexpr int kIdleReadsToStop = 5;

/// Routes one chunk of output: without -s, whole to console and log; with
/// -s, whole to the console (markers left out when the chunk begins inside
/// a section) and only the text outside sections to the log.
void route_chunk(Router& router, std::string_view chunk, bool skip_sections);

/// One read of at most kChunkMax (under -s) or kPlainChunkMax bytes from `fd`, routed with
/// route_chunk. Returns what read returned: the count of bytes (also when the chunk ends inside a
/// skipped section: it is data all the same), 0 at end of input, or -1 with errno set.
ssize_t pump_chunk(Router& router, int fd, bool skip_sections);

/// The stdin-mode loop: calls `pump` until kIdleReadsToStop idle reads come
/// in a row. A result above 0 is data; 0 or a failure with EINTR is an idle
/// read. A failure with EAGAIN (a non-blocking input that has nothing yet)
/// is no sign of the end: `wait_for_input` is called, and the read that
/// follows counts as if the EAGAIN had not happened. Returns 0 when the copy
/// ended after the idle reads, or the errno of any other failure (the copy
/// stops at once).
int copy_until_idle(const std::function<ssize_t()>& pump,
                    const std::function<void()>& wait_for_input);

}  // namespace jotrun
