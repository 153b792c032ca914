// SPDX-License-Identifier: GPL-2.0-or-later
// Routing of every piece of text jotrun produces: to the console (standard
// output), to the log file, or into the held log while the file is not open.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "held_log.hpp"

namespace jotrun {

/// Targets of a piece of text, a bit set.
enum Targets : int {
  TO_LOG = 1,      // the log file, or the held log while the file is not open
  TO_CONSOLE = 2,  // standard output
};

/// Writes the whole range to `fd`, continuing after partial writes and
/// retrying after EINTR and EAGAIN (for EAGAIN it first waits until the
/// descriptor can take more). Returns the number of bytes written, or -1
/// after any other failure. A length of 0 makes no write call.
ssize_t put_all(int fd, const char* data, size_t length);

/// Sends pieces of text to their targets and keeps the skipped-section state.
class Router {
 public:
  /// `console_fd` receives the console copy; the one-time notices that the
  /// held log stopped growing or that the log file failed go to
  /// `notice_fd`, prefixed with `program`.
  Router(int console_fd, int notice_fd, std::string program, HeldLog held = HeldLog());

  /// The open log file, or -1 while it is not open.
  int log_fd() const { return log_fd_; }
  void set_log_fd(int fd) { log_fd_ = fd; }
  /// The log path as the caller wrote it, for the notice of a failed write.
  void set_log_name(std::string name) { log_name_ = std::move(name); }

  /// From now on log text is neither written nor held: the log path was
  /// refused and will never be written.
  void drop_log() { log_dropped_ = true; }
  bool log_dropped() const { return log_dropped_; }

  /// True while the copied output lies inside a skipped section.
  bool in_skipped_section = false;

  /// Routes one piece. The console copy comes first: whole, or with the
  /// bytes 0x01 and 0x02 left out when a skipped section is open at the
  /// start of the call. Then the log copy: to the open log file, or else
  /// appended to the held log (unless the log was dropped). Console write
  /// failures are silent. The first failed write to the log file (a full
  /// disk, a file-size limit, an I/O error) is told once on `notice_fd`
  /// with the system's reason, and nothing more is written to the log: a
  /// log with a hole in it would pass for a whole one.
  void emit(std::string_view text, int targets);

  /// True once a write to the log file has failed.
  bool log_failed() const { return log_failed_; }

  HeldLog& held() { return held_; }
  const HeldLog& held() const { return held_; }

 private:
  void hold(std::string_view text);
  void write_log(std::string_view text);

  int console_fd_;
  int notice_fd_;
  std::string program_;
  HeldLog held_;
  std::string log_name_;
  int log_fd_ = -1;
  bool log_dropped_ = false;
  bool log_failed_ = false;
};

}  // namespace jotrun
