// Checks the test runner itself, since every end-to-end test relies on it.
#include "run.hpp"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace tbtest
