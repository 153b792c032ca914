// SPDX-License-Identifier: GPL-2.0-or-later
// Every program of the toolbox under the standard descriptors a boot script,
// a daemon or a careless caller leaves it: descriptor 0, 1 or 2 closed,
// standard output on a full device, standard output a pipe whose reader has
// gone. One table: a program's ordinary run, then the same run under each
// fault, compared with it; no file may change that the ordinary run leaves
// alone.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "fs_image.hpp"
#include "kernel_osf.hpp"
#include "run.hpp"
#include "test_data.hpp"

namespace {

using tbtest::RunResult;
using tbtest::RunSpec;
using tbtest::TempDir;

enum class Fault { kNone, kStdinClosed, kStdoutClosed, kStderrClosed, kStdoutFull, kReaderGone };

struct FaultCase {
  Fault fault;
  const char* name;
  const char* reason;  // the system's text for a failed write, when output fails
};

const FaultCase kFaults[] = {
    {Fault::kStdinClosed, "descriptor 0 closed", nullptr},
    {Fault::kStdoutClosed, "descriptor 1 closed", "Bad file descriptor"},
    {Fault::kStderrClosed, "descriptor 2 closed", nullptr},
    {Fault::kStdoutFull, "standard output on /dev/full", "No space left on device"},
    // SIGPIPE ignored, as a caller may leave it: the write fails with EPIPE.
    // (With SIGPIPE in force, the default, the program simply dies of it.)
    {Fault::kReaderGone, "reader of standard output gone", "Broken pipe"},
};

// One program's row: an ordinary run, and what it says when its standard
// output cannot be written.
struct Row {
  std::string program;
  std::vector<std::string> args;
  int status = 0;                       // exit status of the ordinary run
  std::string write_error;              // standard error (%s: the reason) when standard
                                        // output fails; empty when that does not change
                                        // the run (nothing on it, or not the product)
  std::function<void()> after = [] {};  // checks the outside world after each run
};

// The time stamps of sigfeed's log lines and the ctime lines of jotrun's
// log differ from run to run.
std::string without_times(const std::string& text) {
  static const std::regex stamp(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d+ \d+ )");
  static const std::regex ctime_line(R"(^\w{3} \w{3} [ \d]\d \d\d:\d\d:\d\d \d{4}$)");
  std::string result;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    line = std::regex_replace(line, stamp, "<stamp> ", std::regex_constants::format_first_only);
    line = std::regex_replace(line, ctime_line, "<time>", std::regex_constants::format_first_only);
    result += line + text.substr(end, 1);
    at = end + 1;
  }
  return result;
}

// Every file below `dir`, by path, with its contents (times taken out).
std::map<std::string, std::string> files_below(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    files[entry.path()] = without_times(tbtest::read_file(entry.path()).value_or("<unreadable>"));
  }
  return files;
}

RunResult run_row(const Row& row, Fault fault) {
  RunSpec job;
  job.program = tbtest::bin(row.program);
  job.argv0 = row.program;
  job.args = row.args;
  job.extra_env = {"LC_ALL=C", "LANGUAGE="};
  switch (fault) {
    case Fault::kNone:
      break;
    case Fault::kStdinClosed:
      job.closed_fds = {0};
      break;
    case Fault::kStdoutClosed:
      job.closed_fds = {1};
      break;
    case Fault::kStderrClosed:
      job.closed_fds = {2};
      break;
    case Fault::kStdoutFull:
      job.stdout_path = "/dev/full";
      break;
    case Fault::kReaderGone:
      job.stdout_reader_gone = true;
      job.ignore_sigpipe = true;
      break;
  }
  return tbtest::run(job);
}

std::string format(const std::string& text, const char* reason) {
  std::string result = text;
  size_t at = result.find("%s");
  if (at != std::string::npos) result.replace(at, 2, reason);
  return result;
}

// Runs each row plainly, then under every fault, and compares.
void check_rows(const std::vector<Row>& rows, const std::string& dir) {
  for (const Row& row : rows) {
    SCOPED_TRACE(row.program);
    RunResult plain = run_row(row, Fault::kNone);
    ASSERT_EQ(plain.status, row.status) << plain.err;
    if (!row.write_error.empty()) {
      ASSERT_NE(plain.out, "") << "the product is on standard output";
    }
    row.after();
    std::map<std::string, std::string> files = files_below(dir);
    for (const FaultCase& c : kFaults) {
      SCOPED_TRACE(c.name);
      RunResult r = run_row(row, c.fault);
      bool output_fails = c.reason != nullptr;
      if (output_fails && !row.write_error.empty()) {
        EXPECT_EQ(r.err, format(row.write_error, c.reason));
        EXPECT_EQ(r.status, 1);
      } else {
        EXPECT_EQ(without_times(r.out), output_fails ? "" : without_times(plain.out));
        EXPECT_EQ(r.err, c.fault == Fault::kStderrClosed ? "" : plain.err);
        EXPECT_EQ(r.status, plain.status);
      }
      EXPECT_EQ(r.signal, 0);
      row.after();
      EXPECT_TRUE(files_below(dir) == files) << "a file changed that the plain run leaves alone";
    }
  }
}

TEST(StdDescriptors, EveryProgramKeepsItsPromises) {
  TBTEST_SKIP_UNDER_EMULATION("tapgate's row needs its seccomp filter, which is not passed on");
  TempDir dir;
  std::string text;
  for (int i = 0; i < 2000; ++i) text += "line " + std::to_string(i) + "\n";
  ASSERT_TRUE(tbtest::write_file(dir.file("text"), text));
  ASSERT_TRUE(tbtest::write_file(dir.file("text.xz"), lzma_test::xz_data(text)));
  ASSERT_TRUE(tbtest::write_file(dir.file("text.lzma"), lzma_test::lzma_alone_data(text)));
  std::string tree = dir.file("tree");
  std::filesystem::create_directories(tree + "/etc");
  ASSERT_TRUE(tbtest::write_file(tree + "/etc/fstab", "/dev/sda1 / ext4 defaults 0 1\n"));
  ASSERT_EQ(tbtest::make_ext_image(dir.file("fs.img"), 2048, "-t ext2 -d " + tree).status, 0);
  std::string log = dir.file("run.log");

  std::vector<Row> rows = {
      {"thawcat", {dir.file("text.xz")}, 0, "thawcat: Cannot write to standard output: %s\n"},
      {"thawold", {dir.file("text.lzma")}, 0, "thawold: Cannot write to standard output: %s\n"},
      {"packlook", {dir.file("text.lzma")}, 0, "packlook: Writing to standard output failed: %s\n"},
      {"gapscan", {dir.file("fs.img")}, 0, "gapscan: write error on standard output: %s\n"},
      {"bootpeek", {"-r", dir.file("fs.img")}, 0, "bootpeek: %s while writing standard output\n"},
      {"dirweigh", {tree}, 0, "dirweigh: write error: %s\n"},
      // The log is jotrun's product: a console that fails changes nothing.
      // With 0 closed the command finds it closed too; its complaint about
      // that is kept out of the log, which must be the same every time.
      {"jotrun", {log, "sh", "-c", "cat 2>/dev/null; echo out"}, 0, ""},
      // Nothing on standard output; only the usage on standard error.
      {"tapgate", {}, 1, ""},
  };
  check_rows(rows, dir.path());
  // The log is whole and once: header, output, trailer.
  EXPECT_EQ(without_times(tbtest::read_file(log).value_or("")),
            "Log of sh -c cat 2>/dev/null; echo out \n<time>\n\nout\n\n<time>\n----------------\n");
}

// A program that reads standard input finds a closed one closed, not empty:
// the message names the descriptor, not the data.
TEST(StdDescriptors, ClosedStandardInputReadsAsClosed) {
  const struct {
    const char* program;
    const char* err;
  } kCases[] = {
      {"thawcat", "thawcat: (stdin): Error reading input file: Bad file descriptor\n"},
      {"thawold", "thawold: (stdin): Error reading input file: Bad file descriptor\n"},
      {"packlook", "packlook: (stdin): Bad file descriptor\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.program);
    RunSpec job;
    job.program = tbtest::bin(c.program);
    job.argv0 = c.program;
    job.extra_env = {"LC_ALL=C", "LANGUAGE="};
    job.closed_fds = {0};
    RunResult r = tbtest::run(job);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, 1);
  }
}

// sigfeed's log is its standard output: a log that cannot be written fails
// the run, and the fingerprints still reach the kernel whole.
TEST(StdDescriptors, SigfeedLogsOrSaysWhyNot) {
  SIGFEED_REQUIRE_KERNEL();
  TempDir dir;
  std::string line =
      "S4:64:1:60:M*,S,T,N,W0:\t" + sigfeed::testing::unique_genre("std") + ":2.4::x";
  std::string path = dir.file("fp");
  ASSERT_TRUE(tbtest::write_file(path, line + "\n"));
  sigfeed::testing::KernelCleanup cleanup(sigfeed::testing::records_of(line));
  Row row = {"sigfeed", {"-f", path}, 0, "sigfeed: write error: %s\n"};
  // Each run must have loaded the fingerprint, properly: the kernel holds it.
  row.after = [&] {
    EXPECT_EQ(sigfeed::testing::remove_held(sigfeed::testing::records_of(line)), 1);
  };
  check_rows({row}, dir.path());
}

}  // namespace
