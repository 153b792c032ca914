// SPDX-License-Identifier: GPL-2.0-or-later
// Checks the test runner itself, since every end-to-end test relies on it.
#include "run.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

namespace tbtest {
namespace {

TEST(Run, CapturesOutputErrorAndStatus) {
  RunResult r = sh("printf out; printf err >&2; exit 3");
  EXPECT_EQ(r.out, "out");
  EXPECT_EQ(r.err, "err");
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.signal, 0);
}

TEST(Run, FeedsStandardInputAndSetsArgv0AndEnvironment) {
  RunSpec job;
  job.program = "/bin/sh";
  job.argv0 = "custom-name";
  job.args = {"-c", "echo \"$0 $TBTEST_X\"; wc -c"};
  job.extra_env = {"TBTEST_X=value"};
  job.input = std::string(300000, 'a');  // more than a pipe holds
  RunResult r = run(job);
  EXPECT_EQ(r.out, "custom-name value\n300000\n");
  EXPECT_EQ(r.status, 0);
}

TEST(Run, ReportsSignalsTimeoutsAndMissingPrograms) {
  EXPECT_EQ(sh("kill -TERM $$").signal, SIGTERM);
  RunSpec slow;
  slow.program = "sleep";
  slow.args = {"10"};
  slow.timeout_seconds = 1;
  RunResult r = run(slow);
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(r.signal, SIGKILL);
  RunResult missing = run("/nonexistent/program", {});
  EXPECT_EQ(missing.status, 127);
}

TEST(Run, SendsStandardOutputToAFile) {
  TempDir dir;
  RunSpec job;
  job.program = "/bin/echo";
  job.args = {"hello"};
  job.stdout_path = dir.file("out");
  RunResult r = run(job);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(read_file(dir.file("out")), "hello\n");
}

TEST(Run, ClosesStandardDescriptorsAndLosesTheReader) {
  RunSpec job;
  job.program = "/bin/sh";
  job.args = {"-c", "for fd in 0 1 2; do [ -e /proc/self/fd/$fd ] || echo closed $fd; done"};
  job.closed_fds = {0, 2};
  RunResult r = run(job);
  EXPECT_EQ(r.out, "closed 0\nclosed 2\n");
  EXPECT_EQ(r.status, 0);

  RunSpec writer;
  writer.program = "/bin/sh";
  writer.args = {"-c", "echo lost || echo \"failed $?\" >&2"};
  writer.stdout_reader_gone = true;
  r = run(writer);
  EXPECT_EQ(r.signal, SIGPIPE);
  writer.ignore_sigpipe = true;
  r = run(writer);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("failed 1\n"), std::string::npos) << r.err;
}

// mke2fs, debugfs, losetup and the like live in the sbin directories, which
// the PATH of an ordinary user or of a package build may lack: they are
// found there all the same, by name and from a shell command line.
TEST(Run, FindsSystemToolsOutsidePath) {
  const char* old = getenv("PATH");
  const std::string saved = old != nullptr ? old : "";
  ASSERT_EQ(setenv("PATH", "/usr/bin:/bin", 1), 0);
  RunResult by_name = run("dumpe2fs", {"-V"});
  RunResult by_shell = sh("mke2fs -V 2>&1 && command -v losetup");
  const std::string found = find_tool("debugfs");
  const std::string searched = tool_search_path();
  const std::string absent = find_tool("no-such-tool-tbtest");
  const std::string relative = find_tool("./debugfs");
  if (old != nullptr) {
    setenv("PATH", saved.c_str(), 1);
  } else {
    unsetenv("PATH");
  }
  EXPECT_EQ(by_name.status, 0) << by_name.err;
  EXPECT_NE(by_name.err.find("dumpe2fs"), std::string::npos) << by_name.err;
  EXPECT_EQ(by_shell.status, 0) << by_shell.out << by_shell.err;
  EXPECT_NE(by_shell.out.find("sbin/losetup\n"), std::string::npos) << by_shell.out;
  EXPECT_TRUE(found == "/usr/sbin/debugfs" || found == "/usr/local/sbin/debugfs" ||
              found == "/sbin/debugfs")
      << found;
  EXPECT_EQ(searched, "/usr/bin:/bin:/usr/local/sbin:/usr/sbin:/sbin");
  EXPECT_EQ(absent, "no-such-tool-tbtest");
  EXPECT_EQ(relative, "./debugfs");
}

// Another process sees through any emulator: for it, this process's
// executable is the test binary itself exactly when it runs natively.
TEST(UnderEmulation, AgreesWithTheKernelsViewOfTheProcess) {
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = '\0';
  const RunResult same =
      sh("cmp -s /proc/" + std::to_string(getpid()) + "/exe " + shell_quote(self));
  ASSERT_TRUE(same.status == 0 || same.status == 1) << same.err;
  EXPECT_EQ(under_emulation(), same.status == 1);
}

}  // namespace
}  // namespace tbtest
