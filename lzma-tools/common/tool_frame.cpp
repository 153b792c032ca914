// SPDX-License-Identifier: GPL-2.0-or-later
// The shared frame of the LZMA tools: invocation name, quiet level, failure
// lines and the closing routine that checks standard output before exiting.
#include "tool_frame.hpp"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>

// Marks a text for the catalogue template without looking it up here.
#define N_(text) text

namespace lzma_tools {
namespace {

const char* identity(const char* text) { return text; }

MessageLookup message_lookup = identity;

// Reads the error indicator, then closes; both always happen. Returns 0 when
// the stream was fine, otherwise the errno of a failed close, or -1 when only
// the indicator was set.
int check_and_close(FILE* stream) {
  bool had_error = ferror(stream) != 0;
  errno = 0;
  if (fclose(stream) != 0) return errno != 0 ? errno : -1;
  return had_error ? -1 : 0;
}

}  // namespace

int message_level = 2;

void lower_message_level() {
  if (message_level > 0) --message_level;
}

void store_program_name(char* argv0) { program_invocation_name = argv0; }

const char* program_name() { return program_invocation_name; }

void set_message_lookup(MessageLookup lookup) { message_lookup = lookup ? lookup : identity; }

void print_failure(const char* format, ...) {
  if (message_level == 0) return;
  fprintf(stderr, "%s: ", program_name());
  va_list args;
  va_start(args, format);
  vfprintf(stderr, format, args);
  va_end(args);
  fputc('\n', stderr);
}

int close_streams(FILE* out, FILE* err, bool show_message) {
  int out_error = check_and_close(out);
  if (out_error != 0) {
    if (show_message) {
      const char* reason =
          out_error > 0 ? strerror(out_error) : message_lookup(N_("Unknown error"));
      fprintf(err, "%s: %s: %s\n", program_name(),
              message_lookup(N_("Writing to standard output failed")), reason);
    }
    return 1;
  }
  // Standard error only decides the status: there is nowhere left to report.
  return check_and_close(err) != 0 ? 1 : 0;
}

void close_streams_and_exit(int status, bool show_message) {
  if (status == 1) exit(1);
  exit(close_streams(stdout, stderr, show_message));
}

}  // namespace lzma_tools
