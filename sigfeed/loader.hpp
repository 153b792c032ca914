// SPDX-License-Identifier: GPL-2.0-or-later
// The loading loop: reads a fingerprint file line by line, logs each
// fingerprint line, parses it and hands the record to a sender.
#pragma once

#include <cstdio>

#include "fingerprint.hpp"

namespace sigfeed {

/// Where parsed records go: the kernel in the program, a recorder in tests.
class FingerprintSender {
 public:
  virtual ~FingerprintSender() = default;
  /// Adds (or, with `remove`, removes) one fingerprint. 0 when accepted;
  /// any other value when refused, with errno saying why (ENOENT: a removal
  /// found no such record).
  virtual int send_fingerprint(const Fingerprint& record, bool remove) = 0;
};

/// Result of load_fingerprints() when the file cannot be opened or read.
constexpr int kFileError = -1;
/// Result of load_fingerprints() for a line that cannot be taken.
constexpr int kBadLine = -22;

/// Reads `path` and sends one record per fingerprint line to `sender`,
/// writing the log to `log`. Returns 0 when the whole file was processed,
/// kFileError when it cannot be opened or read, kBadLine when a line does
/// not have exactly eight ':' (or holds a NUL byte, or names more than 40
/// options), or the first non-zero result of `sender` that stops the run.
/// With `remove`, a refusal because the record is not there does not stop
/// it: that record is already gone. Records sent before a failure are not
/// taken back.
int load_fingerprints(const char* path, bool remove, FingerprintSender& sender, std::FILE* log);

}  // namespace sigfeed
