// SPDX-License-Identifier: GPL-2.0-or-later
// End-to-end tests of jotrun: the built program runs real commands through
// real pipes, receives real signals and leaves real background savers,
// and what it prints and saves is compared byte for byte (the two time
// lines of each log by pattern).
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "run.hpp"

namespace {

using namespace std::string_literals;
using tbtest::RunResult;
using tbtest::RunSpec;
using tbtest::TempDir;

const char* const kRule = "----------------\n";

double now_seconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Checks that `log` is one complete run: "Log of <first_line>\n", a ctime
// line, an empty line, `body`, an empty line, a ctime line, the rule.
testing::AssertionResult IsLog(const std::string& log, const std::string& first_line,
                               const std::string& body) {
  static const std::regex time_line(
      "(Mon|Tue|Wed|Thu|Fri|Sat|Sun) (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
      "[ 123][0-9] [0-2][0-9]:[0-5][0-9]:[0-6][0-9] [0-9]{4}\n");
  std::string head = "Log of " + first_line + "\n";
  size_t expected_size = head.size() + 25 + 1 + body.size() + 1 + 25 + 17;
  if (log.size() != expected_size)
    return testing::AssertionFailure() << "size " << log.size() << ", expected " << expected_size
                                       << "; log: " << testing::PrintToString(log.substr(0, 400));
  size_t at = 0;
  auto take = [&](size_t n) {
    std::string part = log.substr(at, n);
    at += n;
    return part;
  };
  if (take(head.size()) != head) return testing::AssertionFailure() << "header line: " << log;
  if (!std::regex_match(take(25), time_line)) return testing::AssertionFailure() << "time: " << log;
  if (take(1) != "\n") return testing::AssertionFailure() << "empty line after header";
  if (take(body.size()) != body)
    return testing::AssertionFailure()
           << "body: " << testing::PrintToString(log.substr(at - body.size(), 400));
  if (take(1) != "\n") return testing::AssertionFailure() << "empty line before trailer";
  if (!std::regex_match(take(25), time_line)) return testing::AssertionFailure() << "trailer time";
  if (take(17) != kRule) return testing::AssertionFailure() << "rule";
  return testing::AssertionSuccess();
}

RunResult jotrun(const std::vector<std::string>& args, const std::string& input = "") {
  RunSpec job;
  job.program = tbtest::bin("jotrun");
  job.argv0 = "jotrun";
  job.args = args;
  job.input = input;
  job.timeout_seconds = 60;
  return tbtest::run(job);
}

std::string read_all(const std::string& path) { return tbtest::read_file(path).value_or("<none>"); }

// jotrun started in the background, for tests that signal it or stop it
// half-way. Its standard input is a pipe the test holds; standard output
// and error are pipes read by finish().
class Running {
 public:
  struct Setup {
    bool ignore_sigchld = false;  // start jotrun with SIGCHLD ignored
    bool nonblocking_stdin = false;
    std::string initial_input;  // already in the standard input pipe when jotrun starts
  };
  Running(const std::vector<std::string>& args, Setup setup) {
    int in[2], out[2], err[2];
    if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) abort();
    if (setup.nonblocking_stdin) fcntl(in[0], F_SETFL, O_NONBLOCK);
    if (write(in[1], setup.initial_input.data(), setup.initial_input.size()) !=
        static_cast<ssize_t>(setup.initial_input.size()))
      abort();
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      dup2(err[1], 2);
      for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
        if (fd > 2) close(fd);
      signal(SIGCHLD, setup.ignore_sigchld ? SIG_IGN : SIG_DFL);
      std::vector<std::string> words = {"jotrun"};
      words.insert(words.end(), args.begin(), args.end());
      std::vector<char*> argv;
      for (std::string& w : words) argv.push_back(w.data());
      argv.push_back(nullptr);
      execv(tbtest::bin("jotrun").c_str(), argv.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    stdin_ = in[1];
    out_ = out[0];
    err_ = err[0];
  }
  ~Running() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      kill(pid_, SIGCONT);
      waitpid(pid_, nullptr, 0);
    }
    for (int fd : {stdin_, out_, err_})
      if (fd >= 0) close(fd);
  }
  pid_t pid() const { return pid_; }
  int stdin_fd() const { return stdin_; }
  void close_stdin() {
    close(stdin_);
    stdin_ = -1;
  }
  // Reads standard output until it holds `text`, for at most `seconds`.
  bool wait_for_output(const std::string& text, double seconds = 20) {
    double deadline = now_seconds() + seconds;
    while (out.find(text) == std::string::npos) {
      pollfd p = {out_, POLLIN, 0};
      int left_ms = static_cast<int>((deadline - now_seconds()) * 1000);
      if (left_ms <= 0 || poll(&p, 1, left_ms) <= 0) return false;
      char buffer[4096];
      ssize_t n = read(out_, buffer, sizeof buffer);
      if (n <= 0) return false;
      out.append(buffer, static_cast<size_t>(n));
    }
    return true;
  }
  // Collects the rest of the output and the exit status (-1 on timeout).
  int finish(double seconds = 30) {
    double deadline = now_seconds() + seconds;
    int fds[2] = {out_, err_};
    std::string* sinks[2] = {&out, &err};
    while (fds[0] >= 0 || fds[1] >= 0) {
      pollfd p[2] = {{fds[0], POLLIN, 0}, {fds[1], POLLIN, 0}};
      int left_ms = static_cast<int>((deadline - now_seconds()) * 1000);
      if (left_ms <= 0) return -1;
      if (poll(p, 2, left_ms) < 0 && errno != EINTR) return -1;
      for (int i = 0; i < 2; ++i) {
        if (fds[i] < 0 || !(p[i].revents & (POLLIN | POLLHUP))) continue;
        char buffer[65536];
        ssize_t n = read(fds[i], buffer, sizeof buffer);
        if (n > 0) {
          sinks[i]->append(buffer, static_cast<size_t>(n));
        } else {
          close(fds[i]);
          fds[i] = -1;
        }
      }
    }
    out_ = err_ = -1;
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  std::string out, err;

 private:
  pid_t pid_ = -1;
  int stdin_ = -1, out_ = -1, err_ = -1;
};

// Background savers are detached from everything; this makes the test
// process their reaper so a test can wait for them, and kills any that are
// left when the test ends, passed or failed.
class SaverWatch {
 public:
  SaverWatch() { prctl(PR_SET_CHILD_SUBREAPER, 1); }
  ~SaverWatch() {
    for (pid_t pid : children()) kill(pid, SIGKILL);
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    prctl(PR_SET_CHILD_SUBREAPER, 0);
  }
  // Waits (bounded) until no adopted saver is left; returns how many exited.
  int wait_all(double seconds) {
    double deadline = now_seconds() + seconds;
    int reaped = 0;
    while (now_seconds() < deadline) {
      pid_t pid = waitpid(-1, nullptr, WNOHANG);
      if (pid > 0) {
        ++reaped;
        continue;
      }
      if (pid < 0 && errno == ECHILD) return reaped;
      usleep(20000);
    }
    return reaped;
  }
  static std::vector<pid_t> children() {
    std::vector<pid_t> pids;
    std::string task_dir = "/proc/" + std::to_string(getpid()) + "/task";
    DIR* tasks = opendir(task_dir.c_str());
    if (tasks == nullptr) return pids;
    while (dirent* task = readdir(tasks)) {
      if (task->d_name[0] == '.') continue;
      std::string list =
          tbtest::read_file(task_dir + "/" + task->d_name + "/children").value_or("");
      size_t pos = 0;
      while (pos < list.size()) {
        size_t end = list.find(' ', pos);
        if (end == std::string::npos) end = list.size();
        if (end > pos) pids.push_back(std::stoi(list.substr(pos, end - pos)));
        pos = end + 1;
      }
    }
    closedir(tasks);
    return pids;
  }
};

// Polls until `path` holds a complete log run (ends with the rule).
bool wait_for_complete_log(const std::string& path, double seconds) {
  double deadline = now_seconds() + seconds;
  while (now_seconds() < deadline) {
    std::string data = tbtest::read_file(path).value_or("");
    if (data.size() >= 17 && data.compare(data.size() - 17, 17, kRule) == 0) return true;
    usleep(20000);
  }
  return false;
}

TEST(JotrunCli, FewerThanTwoOperandsPrintsUsageOnStandardOutput) {
  for (std::vector<std::string> args : {std::vector<std::string>{}, {"log"}, {"-a", "-v", "x"}}) {
    RunSpec job;
    job.program = tbtest::bin("jotrun");
    job.argv0 = "./my-jotrun";
    job.args = args;
    RunResult r = tbtest::run(job);
    EXPECT_EQ(r.out, "Usage: ./my-jotrun [-asv] logfile program\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 1);
  }
}

TEST(JotrunCli, LogLayoutAndConsoleCopyOfAProgram) {
  TempDir dir;
  std::string log = dir.file("run.log");
  RunResult r = jotrun({log, "sh", "-c", "printf 'out\\n'; printf 'err\\n' >&2"});
  EXPECT_EQ(r.out, "out\nerr\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(IsLog(read_all(log), "sh -c printf 'out\\n'; printf 'err\\n' >&2 ", "out\nerr\n"));
  struct stat st;
  ASSERT_EQ(stat(log.c_str(), &st), 0);
  EXPECT_EQ(
      st.st_mode & 0777, 0644 & ~[] {
        mode_t mask = umask(0);
        umask(mask);
        return mask;
      }());
}

TEST(JotrunCli, UnknownOptionIsReportedAndIgnored) {
  TempDir dir;
  RunResult r = jotrun({"-q", dir.file("log"), "echo", "hi"});
  EXPECT_EQ(r.out, "hi\n");
  EXPECT_EQ(r.err, "jotrun: invalid option -- 'q'\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(IsLog(read_all(dir.file("log")), "echo hi ", "hi\n"));
}

TEST(JotrunCli, ExitCodeAndSignalLines) {
  TempDir dir;
  RunResult three = jotrun({dir.file("a"), "sh", "-c", "echo partial; exit 3"});
  EXPECT_EQ(three.out, "partial\nsh exited with status code 3\n");
  EXPECT_EQ(three.status, 3);
  EXPECT_TRUE(IsLog(read_all(dir.file("a")), "sh -c echo partial; exit 3 ",
                    "partial\nsh exited with status code 3\n"));

  RunResult killed = jotrun({dir.file("b"), "sh", "-c", "kill -9 $$"});
  EXPECT_EQ(killed.out, "shdied with signal 9\n");
  EXPECT_EQ(killed.err, "");
  EXPECT_EQ(killed.status, 1);
  EXPECT_TRUE(IsLog(read_all(dir.file("b")), "sh -c kill -9 $$ ", "shdied with signal 9\n"));

  RunResult zero = jotrun({dir.file("c"), "true"});
  EXPECT_EQ(zero.out, "");
  EXPECT_EQ(zero.status, 0);
  EXPECT_TRUE(IsLog(read_all(dir.file("c")), "true ", ""));
}

TEST(JotrunCli, MissingProgramIsReportedThroughThePipe) {
  TempDir dir;
  RunResult r = jotrun({dir.file("log"), "no-such-program-here", "arg"});
  std::string body =
      "no-such-program-here: No such file or directory\n"
      "no-such-program-here exited with status code 1\n";
  EXPECT_EQ(r.out, body);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(IsLog(read_all(dir.file("log")), "no-such-program-here arg ", body));
}

TEST(JotrunCli, AppendKeepsEarlierRunsAndLaterOptionsGoToTheCommand) {
  TempDir dir;
  std::string log = dir.file("log");
  ASSERT_TRUE(tbtest::write_file(dir.file("only-file"), ""));
  std::string previous = "earlier run\n"s + kRule;
  ASSERT_TRUE(tbtest::write_file(log, previous));
  RunSpec job;
  job.program = tbtest::bin("jotrun");
  job.argv0 = "jotrun";
  job.args = {"-a", log, "ls", "-a"};
  job.cwd = dir.path();
  job.extra_env = {"LC_ALL=C"};
  RunResult r = tbtest::run(job);
  EXPECT_EQ(r.out, ".\n..\nlog\nonly-file\n");
  EXPECT_EQ(r.status, 0);
  std::string all = read_all(log);
  ASSERT_EQ(all.compare(0, previous.size(), previous), 0) << all;
  EXPECT_TRUE(IsLog(all.substr(previous.size()), "ls -a ", ".\n..\nlog\nonly-file\n"));

  // Without -a the log starts afresh.
  EXPECT_EQ(jotrun({log, "echo", "new"}).status, 0);
  EXPECT_TRUE(IsLog(read_all(log), "echo new ", "new\n"));
}

TEST(JotrunCli, VerboseShowsHeaderAndTrailerOnTheConsole) {
  TempDir dir;
  RunResult r = jotrun({"-v", "-v", dir.file("log"), "sh", "-c", "echo x; exit 2"});
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(IsLog(r.out, "sh -c echo x; exit 2 ", "x\nsh exited with status code 2\n"));
  EXPECT_EQ(r.out, read_all(dir.file("log")));
}

TEST(JotrunCli, SkippedSectionInOneChunkAndStrayMarkersAndNulBytes) {
  TempDir dir;
  std::string script = "printf 'abc\\001xyz\\002def\\n\\002stray\\000nul\\001gone\\000\\002end\\n'";
  RunResult r = jotrun({"-s", dir.file("log"), "sh", "-c", script});
  EXPECT_EQ(r.out,
            "abc\x01xyz\x02"
            "def\n\x02stray\0nul\x01gone\0\x02"
            "end\n"s);
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(
      IsLog(read_all(dir.file("log")), "sh -c " + script + " ", "abcdef\n\x02stray\0nulend\n"s));
  // Without -s the markers are ordinary bytes in both copies.
  RunResult plain = jotrun({dir.file("plain"), "sh", "-c", script});
  EXPECT_TRUE(IsLog(read_all(dir.file("plain")), "sh -c " + script + " ", plain.out));
}

TEST(JotrunCli, SkippedSectionsAcrossChunksOfStandardInput) {
  TempDir dir;
  // Read from a file, standard input arrives in chunks of exactly 4095 bytes.
  std::string input = std::string(4000, 'A') + "\x01" + std::string(200, 'S') + "\x02" +
                      std::string(10, 'B') + "\x01x\x02" + "C\n";
  ASSERT_TRUE(tbtest::write_file(dir.file("in"), input));
  RunSpec job;
  job.program = tbtest::bin("jotrun");
  job.argv0 = "jotrun";
  job.args = {"-s", dir.file("log"), "-"};
  job.stdin_path = dir.file("in");
  RunResult r = tbtest::run(job);
  EXPECT_EQ(r.status, 0);
  // The second chunk begins inside the section: its console copy loses every marker.
  std::string second = input.substr(4095);
  std::string second_shown;
  for (char c : second)
    if (c != '\x01' && c != '\x02') second_shown += c;
  EXPECT_EQ(r.out, input.substr(0, 4095) + second_shown);
  EXPECT_TRUE(IsLog(read_all(dir.file("log")), "stdin",
                    std::string(4000, 'A') + std::string(10, 'B') + "C\n"));
}

TEST(JotrunCli, ChunksEndingInsideASectionDoNotEndStandardInputEarly) {
  TempDir dir;
  // Eight chunks in a row end inside the section: none of them is an idle read.
  std::string input = "a\x01" + std::string(8 * 4095, 'x') + "\x02tail\n";
  ASSERT_TRUE(tbtest::write_file(dir.file("in"), input));
  RunSpec job;
  job.program = tbtest::bin("jotrun");
  job.argv0 = "jotrun";
  job.args = {"-s", dir.file("log"), "-"};
  job.stdin_path = dir.file("in");
  RunResult r = tbtest::run(job);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.size(), input.size() - 1);  // one 0x02 stripped in a chunk begun inside
  EXPECT_EQ(r.out.substr(r.out.size() - 5), "tail\n");
  EXPECT_TRUE(IsLog(read_all(dir.file("log")), "stdin", "atail\n"));
}

TEST(JotrunCli, StdinModeCopiesUntilEndOfInput) {
  TempDir dir;
  std::string input = "line one\nline two\n\0binary\xff"s;
  RunResult r = jotrun({"-v", dir.file("log"), "-", "ignored", "words"}, input);
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(IsLog(r.out, "stdin", input));
  EXPECT_TRUE(IsLog(read_all(dir.file("log")), "stdin", input));
}

TEST(JotrunCli, NonBlockingStandardInputWaitsForASlowProducer) {
  TempDir dir;
  // The read end shares its open file description, O_NONBLOCK included,
  // with jotrun's standard input; the producer writes through its own.
  // Every pause makes jotrun's reads fail with EAGAIN many times over.
  Running running({dir.file("log"), "-"}, {.nonblocking_stdin = true, .initial_input = "first\n"});
  std::string input = "first\n";
  signal(SIGPIPE, SIG_IGN);  // a reader that gave up shows as EPIPE here
  for (int i = 0; i < 4; ++i) {
    usleep(300000);
    std::string piece = "piece " + std::to_string(i) + "\n";
    ASSERT_EQ(write(running.stdin_fd(), piece.data(), piece.size()),
              static_cast<ssize_t>(piece.size()))
        << strerror(errno);
    input += piece;
  }
  running.close_stdin();
  EXPECT_EQ(running.finish(20), 0);
  EXPECT_EQ(running.out, input);
  EXPECT_EQ(running.err, "");
  EXPECT_TRUE(IsLog(read_all(dir.file("log")), "stdin", input));
}

TEST(JotrunCli, StdinReadFailureEndsAtOnceWithoutTrailer) {
  TempDir dir;
  RunSpec job;
  job.program = tbtest::bin("jotrun");
  job.argv0 = "jotrun";
  job.args = {dir.file("log"), "-"};
  job.stdin_path = dir.path();  // a directory: read fails with EISDIR
  RunResult r = tbtest::run(job);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "read: Is a directory\n");
  EXPECT_EQ(r.status, 1);
  std::string log = read_all(dir.file("log"));
  EXPECT_EQ(log.rfind("Log of stdin\n", 0), 0u) << log;
  EXPECT_EQ(log.find(kRule), std::string::npos);
}

TEST(JotrunCli, TermIntAndHupAreForwardedToTheCommand) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    TempDir dir;
    std::string name = sig == SIGTERM ? "TERM" : sig == SIGINT ? "INT" : "HUP";
    std::string script = "trap 'echo got " + name + "; exit 7' " + name +
                         "; echo ready; while :; do sleep 0.05; done";
    Running running({dir.file("log"), "sh", "-c", script}, {});
    ASSERT_TRUE(running.wait_for_output("ready\n"));
    kill(running.pid(), sig);
    EXPECT_EQ(running.finish(), 7) << name;
    std::string body = "ready\ngot " + name + "\nsh exited with status code 7\n";
    EXPECT_EQ(running.out, body);
    EXPECT_TRUE(IsLog(read_all(dir.file("log")), "sh -c " + script + " ", body));
  }
}

// Polls `done` until it holds, for at most `seconds`.
bool wait_until(double seconds, const std::function<bool()>& done) {
  double deadline = now_seconds() + seconds;
  while (!done()) {
    if (now_seconds() >= deadline) return false;
    usleep(20000);
  }
  return true;
}

TEST(JotrunCli, SignalsIgnoredAtStartStayIgnoredAndOthersAreForwarded) {
  TBTEST_SKIP_UNDER_EMULATION("signals ignored at start are not kept ignored in its children");
  struct Case {
    int signal_number;
    std::string starter;  // shell text around the job; %s is the job
    bool ignored;         // the job starts with the signal ignored
  };
  // A shell without job control starts background jobs with SIGINT ignored;
  // trap '' ignores a signal for everything the shell starts. A trapped
  // signal, by contrast, reaches the commands it starts in its default state.
  const Case cases[] = {
      {SIGINT, "{ %s; } &", true},
      {SIGTERM, "trap '' TERM; { %s; } &", true},
      {SIGINT, "trap : INT TERM; %s", false},
      {SIGTERM, "trap : INT TERM; %s", false},
  };
  for (const Case& c : cases) {
    TempDir dir;
    std::string command = "echo ready; sleep 2; echo survived; exit 4";
    std::string job = tbtest::shell_quote(tbtest::bin("jotrun")) + " " + dir.file("log") +
                      " sh -c " + tbtest::shell_quote(command) + " >" + dir.file("out") + " 2>" +
                      dir.file("err") + "; echo $? >" + dir.file("status");
    std::string script = c.starter;
    script.replace(script.find("%s"), 2, job);
    SCOPED_TRACE(script);
    // The shell leads a process group of its own, which receives the signal
    // as a terminal interrupt would send it.
    pid_t shell = fork();
    ASSERT_GE(shell, 0);
    if (shell == 0) {
      setpgid(0, 0);
      execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    setpgid(shell, shell);
    EXPECT_TRUE(wait_until(20, [&] { return read_all(dir.file("out")) == "ready\n"; }));
    kill(-shell, c.signal_number);
    EXPECT_TRUE(wait_until(
        20, [&] { return !tbtest::read_file(dir.file("status")).value_or("").empty(); }));
    waitpid(shell, nullptr, 0);
    std::string body = c.ignored
                           ? "ready\nsurvived\nsh exited with status code 4\n"
                           : "ready\nshdied with signal " + std::to_string(c.signal_number) + "\n";
    EXPECT_EQ(read_all(dir.file("status")), c.ignored ? "4\n" : "1\n");
    EXPECT_EQ(read_all(dir.file("out")), body);
    EXPECT_EQ(read_all(dir.file("err")), "");
    EXPECT_TRUE(IsLog(read_all(dir.file("log")), "sh -c " + command + " ", body));
  }
}

TEST(JotrunCli, CommandEndedByAForwardedSignal) {
  TempDir dir;
  Running running({dir.file("log"), "sh", "-c", "echo ready; exec sleep 60"}, {});
  ASSERT_TRUE(running.wait_for_output("ready\n"));
  kill(running.pid(), SIGTERM);
  EXPECT_EQ(running.finish(), 1);
  EXPECT_EQ(running.out, "ready\nshdied with signal 15\n");
}

TEST(JotrunCli, LargeOutputArrivesWholeOnConsoleAndInLog) {
  TempDir dir;
  // 100 MiB of varied lines, made once and copied through cat.
  std::string block;
  for (int i = 0; block.size() < (1 << 20); ++i) block += "line " + std::to_string(i * 7919) + "\n";
  block.resize(1 << 20);
  {
    FILE* f = fopen(dir.file("data").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    for (int i = 0; i < 100; ++i) {
      block[0] = static_cast<char>('A' + i % 26);  // no two blocks alike
      fwrite(block.data(), 1, block.size(), f);
    }
    fclose(f);
  }
  RunSpec job;
  job.program = tbtest::bin("jotrun");
  job.argv0 = "jotrun";
  job.args = {dir.file("log"), "cat", dir.file("data")};
  job.stdout_path = dir.file("console");
  RunResult r = tbtest::run(job);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  std::string data = read_all(dir.file("data"));
  ASSERT_EQ(data.size(), 100u << 20);
  EXPECT_TRUE(read_all(dir.file("console")) == data) << "console copy differs";
  EXPECT_TRUE(IsLog(read_all(dir.file("log")), "cat " + dir.file("data") + " ", data));
}

// The state letter of /proc/<pid>/stat ('Z' for a zombie), or 0.
char process_state(pid_t pid) {
  std::string stat = tbtest::read_file("/proc/" + std::to_string(pid) + "/stat").value_or("");
  size_t paren = stat.rfind(')');
  return paren == std::string::npos || paren + 2 >= stat.size() ? 0 : stat[paren + 2];
}

TEST(JotrunCli, OutputLeftInThePipeWhenTheCommandEndsIsCopied) {
  TempDir dir;
  // The command waits for a line on standard input (jotrun's), then fills
  // the pipe with 60000 bytes and exits, all while jotrun is stopped: when
  // it resumes, the command is gone and its output is still in the pipe.
  std::string script = "echo $$; read go; head -c 60000 /dev/zero | tr '\\0' x; echo; echo end";
  Running running({dir.file("log"), "sh", "-c", script}, {});
  ASSERT_TRUE(running.wait_for_output("\n"));
  pid_t command = std::stoi(running.out);
  usleep(100000);  // let jotrun settle into waiting for output
  kill(running.pid(), SIGSTOP);
  ASSERT_EQ(write(running.stdin_fd(), "go\n", 3), 3);
  double deadline = now_seconds() + 20;
  while (process_state(command) != 'Z' && now_seconds() < deadline) usleep(10000);
  ASSERT_EQ(process_state(command), 'Z') << "the command did not finish";
  kill(running.pid(), SIGCONT);
  EXPECT_EQ(running.finish(), 0);
  std::string body = std::to_string(command) + "\n" + std::string(60000, 'x') + "\nend\n";
  EXPECT_TRUE(running.out == body) << running.out.size();
  EXPECT_TRUE(IsLog(read_all(dir.file("log")), "sh -c " + script + " ", body));
}

TEST(JotrunCli, GrandchildHoldingThePipeDoesNotHoldJotrun) {
  TempDir dir;
  double start = now_seconds();
  RunResult r = jotrun({dir.file("log"), "sh", "-c", "sleep 60 & echo $!; echo end; exit 6"});
  double elapsed = now_seconds() - start;
  size_t newline = r.out.find('\n');
  ASSERT_NE(newline, std::string::npos);
  pid_t sleeper = std::stoi(r.out.substr(0, newline));
  kill(sleeper, SIGKILL);
  EXPECT_LT(elapsed, 10.0);
  EXPECT_EQ(r.status, 6);
  std::string body = r.out.substr(0, newline + 1) + "end\nsh exited with status code 6\n";
  EXPECT_EQ(r.out, body);
  EXPECT_TRUE(
      IsLog(read_all(dir.file("log")), "sh -c sleep 60 & echo $!; echo end; exit 6 ", body));
}

TEST(JotrunCli, CommandThatClosesItsOutputIsWaitedForWithoutSpinning) {
  TempDir dir;
  rusage before, after;
  getrusage(RUSAGE_CHILDREN, &before);
  RunResult r =
      jotrun({dir.file("log"), "sh", "-c", "echo before; exec >&- 2>&-; sleep 1.5; exit 4"});
  getrusage(RUSAGE_CHILDREN, &after);
  auto seconds = [](const timeval& tv) { return tv.tv_sec + tv.tv_usec / 1e6; };
  double cpu = seconds(after.ru_utime) - seconds(before.ru_utime) + seconds(after.ru_stime) -
               seconds(before.ru_stime);
  EXPECT_LT(cpu, 0.5) << "jotrun kept busy while the command slept";
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(r.out, "before\nsh exited with status code 4\n");
  EXPECT_TRUE(IsLog(read_all(dir.file("log")),
                    "sh -c echo before; exec >&- 2>&-; sleep 1.5; exit 4 ",
                    "before\nsh exited with status code 4\n"));
}

TEST(JotrunCli, FailedWaitIsReportedWhenSigchldIsIgnored) {
  TempDir dir;
  // With SIGCHLD ignored the kernel reaps the command itself, so no wait
  // status is ever available to jotrun.
  Running running({dir.file("log"), "sh", "-c", "echo hi; exit 5"},
                  {.ignore_sigchld = true, .nonblocking_stdin = false, .initial_input = ""});
  running.close_stdin();
  EXPECT_EQ(running.finish(), 1);
  EXPECT_EQ(running.out, "hi\n");
  EXPECT_EQ(running.err, "waitpid: No child processes\n");
  EXPECT_TRUE(IsLog(read_all(dir.file("log")), "sh -c echo hi; exit 5 ", "hi\n"));
}

TEST(JotrunCli, DeferredSaveWritesTheLogOnceTheDirectoryAppears) {
  TBTEST_SKIP_UNDER_EMULATION("child subreapers are not passed on to the kernel");
  TempDir dir;
  SaverWatch savers;
  std::string log = dir.file("later/run.log");
  // A pipe the caller shares with jotrun and reads to its end.
  int shared[2];
  ASSERT_EQ(pipe2(shared, O_CLOEXEC), 0);
  RunSpec job;
  job.program = tbtest::bin("jotrun");
  job.argv0 = "jotrun";
  job.args = {"-v", log, "sh", "-c", "echo out; exit 2"};
  job.keep_fds = {shared[1]};
  double start = now_seconds();
  RunResult r = tbtest::run(job);
  double elapsed = now_seconds() - start;
  close(shared[1]);
  // The saver holds none of the caller's descriptors: end of file at once.
  pollfd p = {shared[0], POLLIN, 0};
  char byte;
  EXPECT_TRUE(poll(&p, 1, 5000) == 1 && read(shared[0], &byte, 1) == 0)
      << "the shared pipe is still held open";
  close(shared[0]);
  // The foreground returns at once with the command's status and leaves no file.
  EXPECT_LT(elapsed, 5.0);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "");
  std::string note = "Backgrounding to save " + log + " later\n";
  ASSERT_GE(r.out.size(), note.size());
  EXPECT_EQ(r.out.substr(r.out.size() - note.size()), note);
  std::string body = "out\nsh exited with status code 2\n";
  EXPECT_TRUE(IsLog(r.out.substr(0, r.out.size() - note.size()), "sh -c echo out; exit 2 ", body));
  EXPECT_NE(access(dir.file("later").c_str(), F_OK), 0);
  ASSERT_EQ(SaverWatch::children().size(), 1u) << "one background saver";

  usleep(1200000);  // the saver has tried and failed at least once by now
  ASSERT_EQ(mkdir(dir.file("later").c_str(), 0755), 0);
  EXPECT_TRUE(wait_for_complete_log(log, 5.0));
  EXPECT_EQ(savers.wait_all(5.0), 1) << "the saver ends after writing";
  EXPECT_TRUE(IsLog(read_all(log), "sh -c echo out; exit 2 ", body));
}

// What another user left at the log path, or on the way to it, before
// jotrun came.
enum class Planted {
  kTheirLink,          // a symbolic link of theirs to a file of root's
  kHardLink,           // a hard link to a file of root's
  kTheirFile,          // a regular file of theirs
  kFifo,               // a FIFO of theirs
  kRootsLink,          // a symbolic link of root's to a file of root's: followed as ever
  kRootsRelativeLink,  // one of root's, relative, to a file not there yet: created
  // From here on the folder of the log is theirs, and so is the link
  // "logs" in it, which leads to a folder only root may enter.
  kTheirFolderLink,           // the log is logs/run.log, a file of root's
  kTheirFolderLinkToNothing,  // the log is logs/run.log, not there yet
  kRootsLinkThroughTheirs,    // the log is root's link run.log to logs/run.log
};

constexpr uid_t kOtherUser = 65534;

bool on_the_way(Planted what) { return what >= Planted::kTheirFolderLink; }

// Plants `what` as run.log in `where`, aimed at `target`, then gives the
// directory to the other user. Links are made by root and handed over with
// lchown, so that no link protection of the kernel decides the outcome, and
// the directory is neither sticky nor world-writable, where that protection
// would not apply anyway.
bool plant(Planted what, const std::string& where, const std::string& target) {
  std::string log = where + "/run.log";
  bool ok = true;
  switch (what) {
    case Planted::kTheirLink:
      ok = symlink(target.c_str(), log.c_str()) == 0 && lchown(log.c_str(), kOtherUser, 0) == 0;
      break;
    case Planted::kHardLink:
      ok = link(target.c_str(), log.c_str()) == 0;
      break;
    case Planted::kTheirFile:
      ok = tbtest::write_file(log, "precious\n") && chown(log.c_str(), kOtherUser, 0) == 0;
      break;
    case Planted::kFifo:
      ok = mkfifo(log.c_str(), 0666) == 0 && chown(log.c_str(), kOtherUser, 0) == 0;
      break;
    case Planted::kRootsLink:
      ok = symlink(target.c_str(), log.c_str()) == 0;
      break;
    case Planted::kRootsRelativeLink:
      ok = symlink(("../" + target.substr(target.rfind('/') + 1)).c_str(), log.c_str()) == 0;
      break;
    default:
      ok = false;
      break;
  }
  return ok && chown(where.c_str(), kOtherUser, kOtherUser) == 0;
}

// The other user, in the folder `where` of theirs, links "logs" to
// `private_dir`, as `ln -s` run by that user does.
bool plant_on_the_way(Planted what, const std::string& where, const std::string& private_dir) {
  RunSpec ln;
  ln.program = "ln";
  ln.args = {"-s", private_dir, where + "/logs"};
  ln.user = kOtherUser;
  RunResult r = tbtest::run(ln);
  if (r.status != 0) {
    ADD_FAILURE() << "ln as the other user: " << r.err;
    return false;
  }
  return what != Planted::kRootsLinkThroughTheirs ||
         symlink("logs/run.log", (where + "/run.log").c_str()) == 0;
}

TEST(JotrunCli, LogPathPlantedByAnotherUserIsNeverWritten) {
  TBTEST_SKIP_UNDER_EMULATION("child subreapers are not passed on to the kernel");
  TBTEST_REQUIRE_ROOT();
  struct Case {
    const char* name;
    Planted what;
    std::string refusal;  // empty: the log is written as usual
  };
  const std::string their_link = "symbolic link owned by another user";
  const Case cases[] = {
      {"their link", Planted::kTheirLink, their_link},
      {"hard link", Planted::kHardLink, "file with more than one hard link"},
      {"their file", Planted::kTheirFile, "file owned by another user"},
      {"their FIFO", Planted::kFifo, "not a regular file"},
      {"root's link", Planted::kRootsLink, ""},
      {"root's relative link", Planted::kRootsRelativeLink, ""},
      {"their link among the folders", Planted::kTheirFolderLink, their_link},
      {"their link among the folders, no file yet", Planted::kTheirFolderLinkToNothing, their_link},
      {"root's link through their link", Planted::kRootsLinkThroughTheirs, their_link},
  };
  struct Run {
    const Case* c;
    bool append, deferred;
    std::string staging, log, target;
    bool target_there;
    RunResult r;
  };
  TempDir dir;
  // The other user must reach the folders of theirs inside.
  ASSERT_EQ(chmod(dir.path().c_str(), 0711), 0);
  SaverWatch savers;
  std::vector<Run> runs;
  int deferred_runs = 0;
  for (const Case& c : cases) {
    for (bool append : {false, true}) {
      for (bool deferred : {false, true}) {
        std::string n = std::to_string(runs.size());
        std::string folder = dir.file("d" + n);
        Run run{&c,
                append,
                deferred,
                dir.file("staging" + n),
                folder + "/run.log",
                dir.file("target" + n),
                true,
                {}};
        if (on_the_way(c.what)) {
          std::string private_dir = dir.file("private" + n);
          // Deferred: their link appears while the saver waits for the log;
          // root's link, which the foreground would replace by a file, comes
          // with the folder.
          bool link_later = deferred && c.what != Planted::kRootsLinkThroughTheirs;
          std::string where = deferred && !link_later ? run.staging : folder;
          ASSERT_EQ(mkdir(private_dir.c_str(), 0700), 0);
          ASSERT_EQ(mkdir(where.c_str(), 0755), 0);
          ASSERT_EQ(chown(where.c_str(), kOtherUser, kOtherUser), 0);
          run.target = private_dir + "/run.log";
          run.target_there = c.what != Planted::kTheirFolderLinkToNothing;
          if (c.what != Planted::kRootsLinkThroughTheirs) run.log = folder + "/logs/run.log";
          ASSERT_TRUE(!run.target_there || tbtest::write_file(run.target, "precious\n"));
          if (!link_later) {
            ASSERT_TRUE(plant_on_the_way(c.what, where, private_dir));
          }
        } else {
          // Deferred: the directory appears, link in place, while the saver retries.
          std::string where = deferred ? run.staging : folder;
          ASSERT_EQ(mkdir(where.c_str(), 0755), 0);
          if (c.what == Planted::kTheirFile) run.target = run.log;
          // Their file is the log path itself, written by plant().
          run.target_there = c.what != Planted::kRootsRelativeLink;
          if (c.what != Planted::kTheirFile && run.target_there) {
            ASSERT_TRUE(tbtest::write_file(run.target, "precious\n"));
          }
          ASSERT_TRUE(plant(c.what, where, run.target)) << strerror(errno);
        }
        std::vector<std::string> args = {run.log, "sh", "-c", "echo out; exit 3"};
        if (append) args.insert(args.begin(), "-a");
        run.r = jotrun(args);
        deferred_runs += deferred;
        runs.push_back(run);
      }
    }
  }
  for (const Run& run : runs) {
    if (!run.deferred) continue;
    std::string folder = dir.file("d" + std::to_string(&run - runs.data()));
    if (on_the_way(run.c->what) && run.c->what != Planted::kRootsLinkThroughTheirs) {
      std::string private_dir = run.target.substr(0, run.target.rfind('/'));
      ASSERT_TRUE(plant_on_the_way(run.c->what, folder, private_dir));
    } else {
      ASSERT_EQ(rename(run.staging.c_str(), folder.c_str()), 0);
    }
  }
  EXPECT_EQ(savers.wait_all(10.0), deferred_runs);

  const std::string body = "out\nsh exited with status code 3\n";
  for (const Run& run : runs) {
    SCOPED_TRACE(testing::Message()
                 << run.c->name << (run.append ? " -a" : "") << (run.deferred ? " deferred" : ""));
    bool refused = !run.c->refusal.empty();
    EXPECT_EQ(run.r.out, body);
    EXPECT_EQ(run.r.status, 3);
    EXPECT_EQ(run.r.err, refused && !run.deferred ? "jotrun: refusing to write the log to " +
                                                        run.log + ": " + run.c->refusal + "\n"
                                                  : "");
    struct stat st;
    if (run.c->what == Planted::kFifo) {
      EXPECT_TRUE(lstat(run.log.c_str(), &st) == 0 && S_ISFIFO(st.st_mode));
      continue;
    }
    std::string content = read_all(run.target);
    if (refused) {
      EXPECT_EQ(content, run.target_there ? "precious\n" : "<none>");
    } else if (run.append && run.target_there) {
      EXPECT_EQ(content.substr(0, 9), "precious\n");
      EXPECT_TRUE(IsLog(content.substr(9), "sh -c echo out; exit 3 ", body));
    } else {
      EXPECT_TRUE(IsLog(content, "sh -c echo out; exit 3 ", body));
    }
  }
}

TEST(JotrunCli, DevicesStreamsAndFifosInFoldersOnlyTheCallerCanWrite) {
  TBTEST_SKIP_UNDER_EMULATION("child subreapers are not passed on to the kernel");
  TempDir dir;
  SaverWatch savers;
  ASSERT_EQ(mkfifo(dir.file("read.fifo").c_str(), 0644), 0);
  // The logger: a reader that is there before jotrun comes.
  int logger = open(dir.file("read.fifo").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(logger, 0);
  struct Case {
    std::string log;
    std::string out_body;  // the console body; the console is the whole log for /dev/stdout
  };
  const Case cases[] = {
      {"/dev/null", ""},
      // Console and log are one pipe: each line comes twice, the header once.
      {"/dev/stdout", "hi\nhi\n"},
      {dir.file("read.fifo"), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.log);
    RunResult r = jotrun({c.log, "echo", "hi"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    if (c.out_body.empty()) {
      EXPECT_EQ(r.out, "hi\n");
    } else {
      EXPECT_TRUE(IsLog(r.out, "echo hi ", c.out_body));
    }
    EXPECT_TRUE(SaverWatch::children().empty()) << "the log was not written at once";
  }
  char buffer[4096];
  ssize_t n = read(logger, buffer, sizeof buffer);
  close(logger);
  ASSERT_GT(n, 0);
  EXPECT_TRUE(IsLog(std::string(buffer, static_cast<size_t>(n)), "echo hi ", "hi\n"));

  // No reader yet: the foreground does not wait for one; the saver does.
  ASSERT_EQ(mkfifo(dir.file("later.fifo").c_str(), 0644), 0);
  double start = now_seconds();
  RunResult r = jotrun({"-v", dir.file("later.fifo"), "sh", "-c", "echo hi; exit 4"});
  EXPECT_LT(now_seconds() - start, 5.0);
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(r.err, "");
  std::string note = "Backgrounding to save " + dir.file("later.fifo") + " later\n";
  ASSERT_GE(r.out.size(), note.size());
  EXPECT_EQ(r.out.substr(r.out.size() - note.size()), note);
  ASSERT_EQ(SaverWatch::children().size(), 1u);
  int late_logger = open(dir.file("later.fifo").c_str(), O_RDONLY);  // waits for the saver
  ASSERT_GE(late_logger, 0);
  std::string saved;
  while ((n = read(late_logger, buffer, sizeof buffer)) > 0)
    saved.append(buffer, static_cast<size_t>(n));
  close(late_logger);
  EXPECT_EQ(savers.wait_all(5.0), 1);
  EXPECT_TRUE(IsLog(saved, "sh -c echo hi; exit 4 ", "hi\nsh exited with status code 4\n"));
}

// SIGPIPE bit (signal 13) of a SigIgn line of /proc/<pid>/status.
constexpr unsigned long long kSigpipeBit = 1ULL << (SIGPIPE - 1);

TEST(JotrunCli, ConsoleWhoseReaderHasGoneLeavesTheLogWhole) {
  TBTEST_SKIP_UNDER_EMULATION("child subreapers are not passed on to the kernel");
  TempDir dir;
  SaverWatch savers;
  // Far more than a pipe holds: the console fails long before the end.
  std::string script = "grep SigIgn /proc/self/status; seq 1 100000; exit 3";
  for (const std::string& log : {dir.file("run.log"), dir.file("later/run.log")}) {
    RunSpec job;
    job.program = tbtest::bin("jotrun");
    job.argv0 = "jotrun";
    job.args = {log, "sh", "-c", script};
    job.stdout_reader_gone = true;
    RunResult r = tbtest::run(job);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "");
  }
  ASSERT_EQ(mkdir(dir.file("later").c_str(), 0755), 0);
  EXPECT_TRUE(wait_for_complete_log(dir.file("later/run.log"), 5.0));
  EXPECT_EQ(savers.wait_all(5.0), 1);
  std::string first_line = "sh -c " + script + " ";
  for (const std::string& log : {dir.file("run.log"), dir.file("later/run.log")}) {
    std::string content = read_all(log);
    size_t mask_at = content.find("SigIgn:\t");
    ASSERT_NE(mask_at, std::string::npos) << log;
    std::string mask_line = content.substr(mask_at, content.find('\n', mask_at) + 1 - mask_at);
    // The command got SIGPIPE as jotrun found it: in force.
    EXPECT_EQ(std::stoull(mask_line.substr(8), nullptr, 16) & kSigpipeBit, 0u) << mask_line;
    std::string body = mask_line;
    for (int i = 1; i <= 100000; ++i) body += std::to_string(i) + "\n";
    EXPECT_TRUE(IsLog(content, first_line, body + "sh exited with status code 3\n")) << log;
  }
}

// SIGXFSZ bit (signal 25) of a SigIgn line.
constexpr unsigned long long kSigxfszBit = 1ULL << (SIGXFSZ - 1);

// A tmpfs of `kib` KiB on `dir`, seen only by this test process and the
// programs it starts: the first one moves the process into a mount
// namespace of its own for the rest of its life. Unmounted when it goes.
class SmallTmpfs {
 public:
  SmallTmpfs(const std::string& dir, int kib) : dir_(dir) {
    std::string options = "size=" + std::to_string(kib) + "k,mode=0755";
    if (mkdir(dir.c_str(), 0755) != 0 || unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      error_ = strerror(errno);
      return;
    }
    mounted_ = true;
  }
  ~SmallTmpfs() {
    if (mounted_) umount2(dir_.c_str(), MNT_DETACH);
  }
  const std::string& error() const { return error_; }

 private:
  std::string dir_;
  std::string error_;
  bool mounted_ = false;
};

TEST(JotrunCli, LogThatFailsPartWayIsReportedOnceWhileTheRunGoesOn) {
  TempDir dir;
  std::string data;
  for (int i = 0; data.size() < 1400000; ++i) data += "line " + std::to_string(i * 7919) + "\n";
  ASSERT_TRUE(tbtest::write_file(dir.file("data"), data));
  std::unique_ptr<SmallTmpfs> full_disk;
  if (tbtest::is_root()) {
    full_disk = std::make_unique<SmallTmpfs>(dir.file("full"), 64);
    ASSERT_EQ(full_disk->error(), "");
  }
  struct Case {
    const char* name;
    std::string log;
    bool stdin_mode;
    rlim_t file_size_limit;  // RLIM_INFINITY: none
    const char* reason;
    off_t log_size;  // what the log file holds at the end; -1: not a file
    bool needs_root;
  };
  const Case cases[] = {
      {"/dev/full", "/dev/full", false, RLIM_INFINITY, "No space left on device", -1, false},
      {"file-size limit", dir.file("limited.log"), false, 65536, "File too large", 65536, false},
      {"file-size limit, stdin", dir.file("limited-stdin.log"), true, 65536, "File too large",
       65536, false},
      {"full file system", dir.file("full/run.log"), false, RLIM_INFINITY,
       "No space left on device", 65536, true},
  };
  const std::string script = "grep SigIgn /proc/self/status; cat " + dir.file("data") + "; exit 2";
  std::string skipped;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_root && !tbtest::is_root()) {
      skipped = c.name;
      continue;
    }
    RunSpec job;
    job.program = tbtest::bin("jotrun");
    job.argv0 = "jotrun";
    job.args = {c.log, "sh", "-c", script};
    if (c.stdin_mode) {
      job.args = {c.log, "-"};
      job.stdin_path = dir.file("data");
    }
    if (c.file_size_limit != RLIM_INFINITY) job.limits = {{RLIMIT_FSIZE, c.file_size_limit}};
    RunResult r = tbtest::run(job);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.err, "jotrun: cannot write the log to " + c.log + ": " + c.reason +
                         "; later output is shown but not saved\n");
    if (c.stdin_mode) {
      EXPECT_EQ(r.status, 0);
      EXPECT_TRUE(r.out == data) << "console copy of " << r.out.size() << " bytes";
    } else {
      EXPECT_EQ(r.status, 2);
      size_t mask_end = r.out.find('\n') + 1;
      std::string mask_line = r.out.substr(0, mask_end);
      ASSERT_EQ(mask_line.rfind("SigIgn:\t", 0), 0u) << mask_line;
      // The command got both signals as jotrun found them: in force.
      unsigned long long ignored = std::stoull(mask_line.substr(8), nullptr, 16);
      EXPECT_EQ(ignored & (kSigxfszBit | kSigpipeBit), 0u) << mask_line;
      EXPECT_TRUE(r.out.substr(mask_end) == data + "sh exited with status code 2\n")
          << "console copy of " << r.out.size() << " bytes";
    }
    if (c.log_size >= 0) {
      struct stat st;
      ASSERT_EQ(stat(c.log.c_str(), &st), 0);
      EXPECT_EQ(st.st_size, c.log_size);
      EXPECT_EQ(read_all(c.log).rfind(c.stdin_mode ? "Log of stdin\n" : "Log of sh -c ", 0), 0u);
    }
  }
  if (!skipped.empty()) GTEST_SKIP() << skipped << ": needs root to mount a file system";
}

TEST(JotrunCli, DeferredSaveAppendsWithAAndTruncatesWithout) {
  TBTEST_SKIP_UNDER_EMULATION("child subreapers are not passed on to the kernel");
  TempDir dir;
  SaverWatch savers;
  std::string previous = "earlier run\n"s + kRule;
  for (bool append : {true, false}) {
    std::string target = dir.file(append ? "with-a" : "without-a");
    std::vector<std::string> args = {target + "/log", "-"};
    if (append) args.insert(args.begin(), "-a");
    RunResult r = jotrun(args, "held text\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "held text\n");
    // The directory appears at once, already holding an earlier log.
    std::string staging = dir.file("staging");
    ASSERT_EQ(mkdir(staging.c_str(), 0755), 0);
    ASSERT_TRUE(tbtest::write_file(staging + "/log", previous));
    ASSERT_EQ(rename(staging.c_str(), target.c_str()), 0);
    double deadline = now_seconds() + 5;
    std::string content;
    while (now_seconds() < deadline) {
      content = read_all(target + "/log");
      if (content != previous && content.size() >= 17 &&
          content.compare(content.size() - 17, 17, kRule) == 0)
        break;
      usleep(20000);
    }
    if (append) {
      ASSERT_EQ(content.compare(0, previous.size(), previous), 0) << content;
      EXPECT_TRUE(IsLog(content.substr(previous.size()), "stdin", "held text\n"));
    } else {
      EXPECT_TRUE(IsLog(content, "stdin", "held text\n"));
    }
  }
  EXPECT_EQ(savers.wait_all(5.0), 2);
}

}  // namespace
