// SPDX-License-Identifier: GPL-2.0-or-later
// Header, trailer and status lines of the log.
#include "log_layout.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>

#include "test_fd.hpp"

namespace jotrun {
namespace {

using jotrun_test::MemFile;

// A real wait status: a child that exits with `code`, or is killed by `signal_number`.
int real_wait_status(int code, int signal_number) {
  // The parent waits for this very child, so the status is one the kernel really produced.
  pid_t pid = fork();
  if (pid == 0) {
    if (signal_number != 0) {
      // An inherited ignored or caught disposition would keep the kill from ending the child;
      // _exit runs only when no signal is sent.
      signal(signal_number, SIG_DFL);
      kill(getpid(), signal_number);
    }
    _exit(code);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

TEST(JotrunLogLayout, CtimeLineIsTwentyFourCharactersAndANewline) {
  // The epoch is rendered in local time, so only the shape is checked, not the date.
  std::string line = ctime_text(0);
  EXPECT_EQ(line.size(), 25u);
  EXPECT_TRUE(
      std::regex_match(line, std::regex("(Mon|Tue|Wed|Thu|Fri|Sat|Sun) [A-Z][a-z]{2} [ 123][0-9] "
                                        "[0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4}\n")))
      << line;
}

TEST(JotrunLogLayout, ProgramHeaderEndsEachWordWithABlank) {
  MemFile console, log;
  Router router(console.fd(), 2, "jotrun");
  router.set_log_fd(log.fd());
  write_header(router, TO_LOG, {"ls", "-a", "/x y"}, "TIME\n");
  write_trailer(router, TO_LOG, "LATER\n");
  // "/x y" stays one word, and the last word still gets its blank. The two newlines after TIME are
  // the header's empty line and the trailer's.
  EXPECT_EQ(log.contents(), "Log of ls -a /x y \nTIME\n\n\nLATER\n----------------\n");
  // Only TO_LOG was given, so the console gets nothing.
  EXPECT_EQ(console.contents(), "");
}

TEST(JotrunLogLayout, StdinHeaderAndVerboseConsoleCopy) {
  MemFile console, log;
  Router router(console.fd(), 2, "jotrun");
  router.set_log_fd(log.fd());
  write_header(router, TO_LOG | TO_CONSOLE, {}, "T\n");
  EXPECT_EQ(log.contents(), "Log of stdin\nT\n\n");
  // With both targets, the console gets the same bytes as the log.
  EXPECT_EQ(console.contents(), log.contents());
}

TEST(JotrunLogLayout, StatusLines) {
  StatusReport ok = describe_wait_status("true", real_wait_status(0, 0));
  EXPECT_EQ(ok.line, "");
  EXPECT_EQ(ok.exit_status, 0);

  StatusReport three = describe_wait_status("sh", real_wait_status(3, 0));
  EXPECT_EQ(three.line, "sh exited with status code 3\n");
  EXPECT_EQ(three.exit_status, 3);

  StatusReport killed = describe_wait_status("sleep", real_wait_status(0, SIGKILL));
  // No blank between program and "died"; a signal death always gives status 1.
  EXPECT_EQ(killed.line, "sleepdied with signal 9\n");
  EXPECT_EQ(killed.exit_status, 1);

  // A long program path is kept whole in its status line.
  std::string long_name(300, 'p');
  // 300 characters and the largest exit code, 255, come back whole.
  EXPECT_EQ(describe_wait_status(long_name, real_wait_status(255, 0)).line,
            long_name + " exited with status code 255\n");
}

}  // namespace
}  // namespace jotrun
