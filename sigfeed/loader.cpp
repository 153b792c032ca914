// SPDX-License-Identifier: GPL-2.0-or-later
// The loading loop over the lines of a fingerprint file.
#include "loader.hpp"

#include <cerrno>
#include <cstring>

#include "log.hpp"

namespace sigfeed {
namespace {

enum class Read { kLine, kEnd, kError };

// Reads one line like fgets() with a kLineMax buffer (at most kLineMax - 1
// bytes, the newline included when it fits) but also reports how many bytes
// were read, so that NUL bytes inside a line can be told from its end.
Read read_line(std::FILE* file, char (&line)[kLineMax], std::size_t* bytes) {
  std::size_t n = 0;
  int c = 0;
  while (n < kLineMax - 1 && (c = std::getc(file)) != EOF) {
    line[n++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  line[n] = '\0';
  *bytes = n;
  if (std::ferror(file)) return Read::kError;
  return n == 0 ? Read::kEnd : Read::kLine;
}

// Checks and parses one fingerprint line; kBadLine (after its message) when
// it cannot be loaded.
int parse_line(const char* line, std::size_t bytes, Fingerprint* record, std::FILE* log) {
  SeparatorCount sc = count_separators(line, bytes);
  if (!sc.ok()) {
    log_stamped(log, "Wrong input line '%s': cnt: %d, must be 8, i: %d, must be %d.\n", line,
                sc.count, sc.examined, sc.length);
    return kBadLine;
  }
  int recognised = 0;
  if (parse_fingerprint(line, record, &recognised) == ParseStatus::kTooManyOptions) {
    log_stamped(log, "Wrong input line '%s': %d options, at most %d.\n", line, recognised,
                kOptionSlots);
    return kBadLine;
  }
  return 0;
}

// True when a refusal of `sender` still leaves the line done: a removal
// whose record the kernel does not hold. The kernel keeps one record for
// equal fingerprints, so the second of two lines that parse alike finds it
// gone; so does every line already removed by an earlier run that stopped.
bool already_gone(bool remove, int refusal_errno) { return remove && refusal_errno == ENOENT; }

int load_open_file(std::FILE* file, const char* path, bool remove, FingerprintSender& sender,
                   std::FILE* log) {
  char line[kLineMax];
  std::size_t bytes = 0;
  for (;;) {
    Read got = read_line(file, line, &bytes);
    if (got == Read::kEnd) return 0;
    if (got == Read::kError) {
      int err = errno;
      log_plain(log, "Failed to read file '%s': %s [%d].\n", path, std::strerror(err), err);
      return kFileError;
    }
    if (line[0] == '#' || line[0] == '\n' || line[0] == '\r') continue;
    if (line[bytes - 1] == '\n') line[--bytes] = '\0';
    if (line[0] == '\0') continue;

    Fingerprint record{};
    log_stamped(log, "Loading '%s'.\n", line);
    if (int bad = parse_line(line, bytes, &record, log)) return bad;
    errno = 0;
    int refused = sender.send_fingerprint(record, remove);
    if (refused != 0 && !already_gone(remove, errno)) return refused;
  }
}

}  // namespace

int load_fingerprints(const char* path, bool remove, FingerprintSender& sender, std::FILE* log) {
  std::FILE* file = std::fopen(path, "r");
  if (file == nullptr) {
    int err = errno;
    log_plain(log, "Failed to open file '%s': %s [%d].\n", path, std::strerror(err), err);
    return kFileError;
  }
  int result = load_open_file(file, path, remove, sender, log);
  std::fclose(file);
  return result;
}

}  // namespace sigfeed
