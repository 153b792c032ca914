// SPDX-License-Identifier: GPL-2.0-or-later
// One fingerprint line turned into the kernel's fingerprint record: field
// splitting, the separator check and the parser. No I/O, no netlink.
#pragma once

#include <linux/netfilter/nfnetlink_osf.h>

#include <cstddef>

namespace sigfeed {

/// The record the kernel's OS-fingerprint matcher takes, byte for byte.
using Fingerprint = nf_osf_user_finger;

static_assert(sizeof(nf_osf_opt) == 12, "one option slot is 12 bytes");
static_assert(sizeof(Fingerprint) == 592, "the kernel expects a 592-byte record");
static_assert(offsetof(Fingerprint, genre) == 16 && offsetof(Fingerprint, opt) == 112,
              "record layout differs from the kernel's");

/// Line buffer size: at most 1023 characters of a line are read at once.
constexpr std::size_t kLineMax = 1024;
/// Options-text buffer size: field 5 plus a final comma, cut at 127 characters.
constexpr std::size_t kOptionsTextMax = 128;
/// Option slots in the record.
constexpr int kOptionSlots = MAX_IPOPTLEN;
/// Longest genre, version or subtype kept (the 32-byte fields end in a NUL).
constexpr std::size_t kNameMax = MAXGENRELEN - 1;
/// Field separators a fingerprint line must hold.
constexpr int kSeparators = 8;

/// Finds the first `separator` in the NUL-terminated `text`. Without one it
/// returns nullptr and leaves `text` alone; otherwise it overwrites the
/// separator with a NUL and returns the first character after it that is not
/// white space (space, \t, \n, \v, \f, \r).
char* split_field(char* text, char separator);

/// Result of counting the separators of a line.
struct SeparatorCount {
  int count = 0;     // ':' characters among the bytes examined
  int examined = 0;  // bytes of the line examined (all bytes read)
  int length = 0;    // length of the line as text (up to its first NUL)
  /// True for a line the parser can take: eight separators and no NUL byte.
  bool ok() const { return count == kSeparators && examined == length; }
};

/// Counts the ':' among the first `bytes` bytes of `line` (which may hold
/// NUL bytes; `line[bytes]` must be a NUL).
SeparatorCount count_separators(const char* line, std::size_t bytes);

/// Outcome of parse_fingerprint().
enum class ParseStatus {
  kOk,               // the record is filled
  kWrongSeparators,  // the line does not hold exactly eight ':'
  kTooManyOptions,   // more than kOptionSlots recognised options: line rejected
};

/// Parses one fingerprint line (NUL-terminated; only its first kLineMax - 1
/// characters count) into `*record`, which is cleared first. `*recognised`
/// receives the number of recognised options named by the line, also those
/// beyond the last slot. No slot past kOptionSlots is ever written.
ParseStatus parse_fingerprint(const char* line, Fingerprint* record, int* recognised);

}  // namespace sigfeed
