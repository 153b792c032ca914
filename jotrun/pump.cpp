// SPDX-License-Identifier: GPL-2.0-or-later
// Chunk pump and stdin copy loop.
#include "pump.hpp"

#include <errno.h>
#include <unistd.h>

#include "sections.hpp"

namespace jotrun {

void route_chunk(Router& router, std::string_view chunk, bool skip_sections) {
  if (!skip_sections) {
    router.emit(chunk, TO_LOG | TO_CONSOLE);
    return;
  }
  router.emit(chunk, TO_CONSOLE);
  for_each_logged_run(chunk, router.in_skipped_section,
                      [&router](std::string_view run) { router.emit(run, TO_LOG); });
}

ssize_t pump_chunk(Router& router, int fd, bool skip_sections) {
  char chunk[kPlainChunkMax];
  ssize_t n = read(fd, chunk, skip_sections ? kChunkMax : kPlainChunkMax);
  if (n <= 0) return n;
  route_chunk(router, std::string_view(chunk, static_cast<size_t>(n)), skip_sections);
  return n;
}

int copy_until_idle(const std::function<ssize_t()>& pump,
                    const std::function<void()>& wait_for_input) {
  int idle = 0;
  while (idle < kIdleReadsToStop) {
    ssize_t n = pump();
    if (n > 0) {
      idle = 0;
    } else if (n < 0 && errno == EAGAIN) {
      // Counting these would end the copy of a slow producer after a few
      // quick reads and report the lost rest as success.
      wait_for_input();
    } else if (n == 0 || errno == EINTR) {
      ++idle;
    } else {
      return errno;
    }
  }
  return 0;
}

}  // namespace jotrun
