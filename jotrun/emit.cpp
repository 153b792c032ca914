// SPDX-License-Identifier: GPL-2.0-or-later
// put_all and the routing of text to console, log file and held log.
#include "emit.hpp"

#include <errno.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "sections.hpp"

namespace jotrun {

ssize_t put_all(int fd, const char* data, size_t length) {
  size_t done = 0;
  while (done < length) {
    ssize_t n = write(fd, data + done, length - done);
    if (n >= 0) {
      done += static_cast<size_t>(n);
    } else if (errno == EAGAIN) {
      // A non-blocking descriptor that is full: wait for room instead of spinning.
      pollfd p = {fd, POLLOUT, 0};
      poll(&p, 1, -1);
    } else if (errno != EINTR) {
      return -1;
    }
  }
  return static_cast<ssize_t>(done);
}

Router::Router(int console_fd, int notice_fd, std::string program, HeldLog held)
    : console_fd_(console_fd),
      notice_fd_(notice_fd),
      program_(std::move(program)),
      held_(std::move(held)) {}

void Router::emit(std::string_view text, int targets) {
  if (targets & TO_CONSOLE) {
    // Decided once per piece, from the state when the piece arrives.
    bool strip = in_skipped_section;
    for_each_console_run(text, strip, [this](std::string_view run) {
      put_all(console_fd_, run.data(), run.size());
    });
  }
  if (targets & TO_LOG) {
    if (log_fd_ >= 0) {
      write_log(text);
    } else if (!log_dropped_) {
      hold(text);
    }
  }
}

void Router::write_log(std::string_view text) {
  if (log_failed_ || put_all(log_fd_, text.data(), text.size()) >= 0) return;
  log_failed_ = true;
  dprintf(notice_fd_, "%s: cannot write the log to %s: %s; later output is shown but not saved\n",
          program_.c_str(), log_name_.c_str(), strerror(errno));
}

void Router::hold(std::string_view text) {
  if (text.empty()) return;
  switch (held_.append(text)) {
    case HeldLog::Append::kHeld:
    case HeldLog::Append::kStopped:
      return;
    // Said once: from now on the held log refuses pieces without a word.
    case HeldLog::Append::kLimitReached:
      dprintf(notice_fd_,
              "%s: the log held in memory reached its limit of %lld bytes;"
              " later output is shown but not saved\n",
              program_.c_str(), static_cast<long long>(held_.limit()));
      return;
    case HeldLog::Append::kOutOfMemory:
      dprintf(notice_fd_,
              "%s: no memory to hold more of the log (%lld bytes held);"
              " later output is shown but not saved\n",
              program_.c_str(), static_cast<long long>(held_.length()));
      return;
  }
}

}  // namespace jotrun
