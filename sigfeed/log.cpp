// SPDX-License-Identifier: GPL-2.0-or-later
// Log output of the loader. Every message is flushed at once so that the
// log of a run that stops half-way (or is killed) shows its last line.
#include "log.hpp"

#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <ctime>

namespace sigfeed {
namespace {

// Room for the formatted local date and time.
constexpr std::size_t kStampMax = 64;

// The first failed write: the stream forgets the reason once its buffer is
// dropped, so it is taken when the message is flushed.
int first_write_error = 0;

void flush_and_check(std::FILE* stream) {
  if (std::fflush(stream) == 0 && !std::ferror(stream)) return;
  if (first_write_error == 0) first_write_error = errno != 0 ? errno : EIO;
}

void write_prefix(std::FILE* stream) {
  timeval now{};
  gettimeofday(&now, nullptr);
  std::tm local{};
  char stamp[kStampMax] = "";
  if (localtime_r(&now.tv_sec, &local) != nullptr)
    std::strftime(stamp, sizeof stamp, "%F %R:%S", &local);
  std::fprintf(stream, "%s.%lu %ld ", stamp, static_cast<unsigned long>(now.tv_usec),
               static_cast<long>(syscall(SYS_gettid)));
}

}  // namespace

void log_plain(std::FILE* stream, const char* format, ...) {
  errno = 0;
  va_list args;
  va_start(args, format);
  std::vfprintf(stream, format, args);
  va_end(args);
  flush_and_check(stream);
}

void log_stamped(std::FILE* stream, const char* format, ...) {
  errno = 0;
  write_prefix(stream);
  va_list args;
  va_start(args, format);
  std::vfprintf(stream, format, args);
  va_end(args);
  flush_and_check(stream);
}

int log_write_error() { return first_write_error; }

}  // namespace sigfeed
