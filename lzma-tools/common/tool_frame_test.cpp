// SPDX-License-Identifier: GPL-2.0-or-later
// Unit tests of the shared frame: the quiet level and the closing routine's
// checks of standard output and standard error.
#include "tool_frame.hpp"

#include <errno.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <string>

namespace lzma_tools {
namespace {

// A write-only memory stream for messages; read back after closing.
struct MemoryStream {
  char* data = nullptr;
  size_t size = 0;
  FILE* file = open_memstream(&data, &size);
  std::string text_after_close() {
    if (file) fclose(file);
    file = nullptr;
    return std::string(data, size);
  }
  ~MemoryStream() {
    if (file) fclose(file);
    free(data);
  }
};

// An unbuffered output stream whose first write fails and whose later writes
// succeed: its error indicator is set, yet closing it succeeds.
FILE* stream_with_error_indicator() {
  static int failed_once;
  failed_once = 0;
  cookie_io_functions_t io = {};
  io.write = [](void*, const char*, size_t size) -> ssize_t {
    if (failed_once++ == 0) {
      errno = EIO;
      return -1;
    }
    return static_cast<ssize_t>(size);
  };
  FILE* file = fopencookie(nullptr, "w", io);
  setvbuf(file, nullptr, _IONBF, 0);
  fputc('x', file);
  return file;
}

TEST(LzmaFrame, QuietLevelStopsAtZero) {
  int saved = message_level;
  message_level = 2;
  lower_message_level();
  EXPECT_EQ(message_level, 1);
  lower_message_level();
  lower_message_level();
  EXPECT_EQ(message_level, 0);
  message_level = saved;
}

TEST(LzmaFrame, CleanStreamsCloseWithStatusZero) {
  static char name[] = "prog";
  store_program_name(name);
  MemoryStream out, err;
  fputs("result\n", out.file);
  EXPECT_EQ(close_streams(out.file, err.file, true), 0);
  out.file = nullptr;  // closed by close_streams
  err.file = nullptr;
  EXPECT_EQ(out.text_after_close(), "result\n");
}

TEST(LzmaFrame, ErrorIndicatorWithGoodCloseIsUnknownError) {
  static char name[] = "./bin/prog";
  store_program_name(name);
  MemoryStream err;
  FILE* out = stream_with_error_indicator();
  ASSERT_TRUE(ferror(out));
  EXPECT_EQ(close_streams(out, err.file, true), 1);
  EXPECT_EQ(err.text_after_close(),
            "./bin/prog: Writing to standard output failed: Unknown error\n");
}

TEST(LzmaFrame, FailedCloseReportsTheSystemText) {
  static char name[] = "prog";
  store_program_name(name);
  FILE* full = fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  fputs("help text", full);  // stays in the buffer until the close
  MemoryStream err;
  EXPECT_EQ(close_streams(full, err.file, true), 1);
  EXPECT_EQ(err.text_after_close(),
            std::string("prog: Writing to standard output failed: ") + strerror(ENOSPC) + "\n");

  full = fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  fputs("help text", full);
  MemoryStream quiet_err;
  EXPECT_EQ(close_streams(full, quiet_err.file, false), 1);
  EXPECT_EQ(quiet_err.text_after_close(), "");
}

TEST(LzmaFrame, FailingStandardErrorGivesStatusOneSilently) {
  MemoryStream out;
  FILE* full = fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  fputs("late diagnostic", full);
  EXPECT_EQ(close_streams(out.file, full, true), 1);
  out.file = nullptr;
}

TEST(LzmaFrame, ClosingTextsGoThroughTheLookup) {
  static char name[] = "prog";
  store_program_name(name);
  set_message_lookup([](const char* text) -> const char* {
    if (strcmp(text, "Unknown error") == 0) return "Unbekannter Fehler";
    if (strcmp(text, "Writing to standard output failed") == 0) return "Schreibfehler";
    return text;
  });
  MemoryStream err;
  EXPECT_EQ(close_streams(stream_with_error_indicator(), err.file, true), 1);
  set_message_lookup(nullptr);
  EXPECT_EQ(err.text_after_close(), "prog: Schreibfehler: Unbekannter Fehler\n");
}

}  // namespace
}  // namespace lzma_tools
