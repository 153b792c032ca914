// SPDX-License-Identifier: GPL-2.0-or-later
// Opening the log file without letting another user choose what is written:
// the log path may lie in a directory someone else controls.
#pragma once

#include <string>

namespace jotrun {

/// Reasons for refusing a log path, printed after the path.
inline constexpr const char* kLinkOfAnotherUser = "symbolic link owned by another user";
inline constexpr const char* kNotARegularFile = "not a regular file";
inline constexpr const char* kSeveralLinks = "file with more than one hard link";
inline constexpr const char* kFileOfAnotherUser = "file owned by another user";

/// "<program>: refusing to write the log to <path>: <reason>\n"
inline constexpr const char* kRefusalFormat = "%s: refusing to write the log to %s: %s\n";

/// Result of one attempt to open the log file.
struct LogOpen {
  int fd = -1;                    // the open log, ready for writing; -1 if none
  const char* refusal = nullptr;  // set when the path must never be written
  int error = 0;                  // errno when it cannot be opened (yet)
};

/// Opens `path` for writing the log, with mode 0644 (less the umask) when it
/// is created. A symbolic link as the last component is followed only when
/// it belongs to the caller's effective user or to root (and so on along a
/// chain of links, each target taken relative to its link's directory). An
/// existing file is opened without truncating and accepted only when it is
/// a regular file with one link that belongs to the caller's effective
/// user; only then is it truncated (not with `append`, which opens it with
/// O_APPEND instead). A file this call created is taken as it is.
/// The descriptor is not closed on exec: the command inherits it.
LogOpen open_log_file(const std::string& path, bool append);

}  // namespace jotrun
