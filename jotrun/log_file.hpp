// SPDX-License-Identifier: GPL-2.0-or-later
// Opening the log file without letting another user choose what is written:
// the log path may lead through directories and links someone else controls.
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
/// is created. The path is walked one component at a time, and every
/// symbolic link met on the way (among the directories, as the last
/// component, and within the targets of links) is followed only when it
/// belongs to the caller's effective user or to root, at most 40 links in
/// all; a relative target is taken from its link's directory. The links of
/// /proc are followed by the kernel, so that /dev/stdout names what it
/// names. When the directory that holds the file can be written by a user
/// other than the caller and root, an existing file is accepted only when it
/// is a regular file with one link that belongs to the caller's effective
/// user (a file this call created is taken as it is); elsewhere any file
/// that opens is taken. A regular file is truncated only after these checks
/// (not with `append`, which opens it with O_APPEND instead). A FIFO without
/// a reader is not waited for: it fails with ENXIO, to be tried again later.
/// The descriptor is not closed on exec: the command inherits it.
LogOpen open_log_file(const std::string& path, bool append);

}  // namespace jotrun
