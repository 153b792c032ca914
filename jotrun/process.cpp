// SPDX-License-Identifier: GPL-2.0-or-later
// Processes, pipes and signals of jotrun.
#include "process.hpp"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <iterator>
#include <vector>

#include "log_layout.hpp"
#include "pump.hpp"

namespace jotrun {
namespace {

// Without a process descriptor to watch, a silent pipe is re-checked this often.
constexpr int kPollFallbackMs = 100;
// Chunks copied between two questions whether the command is still running.
constexpr int kChunksPerCheck = 16;

// The running command, read by the signal handler; -1 when there is none.
volatile sig_atomic_t child_pid = -1;

// Signals of failed writes that jotrun ignores for itself only, and their
// actions as jotrun found them, given back to the command before it starts.
constexpr int kOutputSignals[] = {SIGPIPE, SIGXFSZ};
struct sigaction inherited_actions[std::size(kOutputSignals)];

void forward_signal(int signal_number) {
  pid_t pid = child_pid;
  if (pid > 0) kill(pid, signal_number);
}

// True when `signal_number` was ignored by whoever started jotrun.
bool found_ignored(int signal_number) {
  struct sigaction current;
  return sigaction(signal_number, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

void install_forwarding() {
  struct sigaction action = {};
  action.sa_handler = forward_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // interrupted calls are not restarted
  // A signal found ignored stays ignored, for jotrun and (through exec) for
  // the command: a shell starts background jobs with SIGINT ignored so that
  // an interrupt meant for the foreground spares them, and nohup does the
  // same for SIGHUP. Otherwise each is passed on, a hang-up too, so that
  // the log is finished with the command's end.
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP})
    if (!found_ignored(signal_number)) sigaction(signal_number, &action, nullptr);
}

// The saver must not keep open what the caller shared with jotrun (the
// write end of a pipe someone reads to its end, a lock, a socket): it may
// live for a long time.
void close_inherited_descriptors() {
  constexpr int kFirstToClose = 3;
  if (close_range(kFirstToClose, ~0U, 0) == 0) return;
  long most = sysconf(_SC_OPEN_MAX);
  for (long fd = kFirstToClose; fd < most; ++fd) close(static_cast<int>(fd));
}

[[noreturn]] void exec_command(const Options& options, const int pipe_fds[2]) {
  dup2(pipe_fds[1], 1);
  dup2(pipe_fds[1], 2);
  // Guard against a pipe that landed on 1 or 2 because those were closed.
  for (int i = 0; i < 2; ++i)
    if (pipe_fds[i] > 2) close(pipe_fds[i]);
  std::vector<char*> argv;
  for (const std::string& word : options.command) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  for (size_t i = 0; i < std::size(kOutputSignals); ++i)
    sigaction(kOutputSignals[i], &inherited_actions[i], nullptr);
  execvp(argv[0], argv.data());
  perror(argv[0]);  // into the pipe: copied to console and log like any output
  _exit(1);
}

// Pipe capacity asked for the command's output.
constexpr int kPipeBytes = 1 << 20;

// Blocks until the pipe has data (or end of file) or the command has ended.
void wait_for_output(int fd, int process_fd) {
  pollfd watched[2] = {{fd, POLLIN, 0}, {process_fd, POLLIN, 0}};
  poll(watched, 2, process_fd >= 0 ? -1 : kPollFallbackMs);
}

// After the command has ended: copies what it left in the pipe. It can
// have left at most one pipe's capacity, so the copy stops there, at end
// of file, or when the pipe is empty: a descendant that keeps the pipe
// open, and perhaps keeps writing, cannot hold jotrun up.
void drain(Router& router, int fd, bool skip_sections) {
  int capacity = fcntl(fd, F_GETPIPE_SZ);
  long long left = capacity > 0 ? capacity : 1 << 20;
  while (left > 0) {
    ssize_t n = pump_chunk(router, fd, skip_sections);
    if (n > 0) {
      left -= n;
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
}

// Copies the command's output while it runs. Returns waitpid's last result.
// While output keeps coming, the command is asked about only every
// kChunksPerCheck chunks: a read costs less
// than a wait, and output is copied either way.
pid_t copy_while_running(Router& router, bool skip_sections, pid_t pid, int fd, int* status) {
  int process_fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  bool end_of_output = false;
  int chunks_since_check = kChunksPerCheck;
  pid_t waited = 0;
  for (;;) {
    if (chunks_since_check >= kChunksPerCheck || end_of_output) {
      // Once the pipe is at end of file there is nothing to copy: just wait.
      waited = waitpid(pid, status, end_of_output ? 0 : WNOHANG);
      if (waited < 0 && errno == EINTR) continue;
      if (waited != 0) break;
      chunks_since_check = 0;
    }
    ssize_t n = pump_chunk(router, fd, skip_sections);
    if (n > 0) {
      ++chunks_since_check;
      continue;
    }
    chunks_since_check = kChunksPerCheck;
    if (n == 0) end_of_output = true;
    if (n < 0 && errno == EAGAIN) wait_for_output(fd, process_fd);
  }
  int saved = errno;
  if (process_fd >= 0) close(process_fd);
  errno = saved;
  return waited;
}

}  // namespace

void ignore_output_signals() {
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  for (size_t i = 0; i < std::size(kOutputSignals); ++i)
    sigaction(kOutputSignals[i], &ignore, &inherited_actions[i]);
}

LogOpen open_log(const Options& options) { return open_log_file(options.log_path, options.append); }

Outcome run_program(Router& router, const Options& options) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return {1, "pipe", errno, true};
  // A larger pipe lets a fast command run ahead instead of being woken for
  // every chunk copied; the chunks read stay the same. Best effort only.
  fcntl(pipe_fds[0], F_SETPIPE_SZ, kPipeBytes);
  install_forwarding();
  pid_t pid = fork();
  if (pid < 0) return {1, "vfork", errno, true};
  if (pid == 0) exec_command(options, pipe_fds);

  child_pid = pid;
  close(pipe_fds[1]);
  int fd = pipe_fds[0];
  // Non-blocking, so that an empty pipe sends the loop to poll, where the
  // end of the command is noticed even if a descendant holds the pipe.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  int status = 0;
  pid_t waited = copy_while_running(router, options.skip_sections, pid, fd, &status);
  int wait_error = errno;
  child_pid = -1;
  drain(router, fd, options.skip_sections);
  close(fd);

  if (waited < 0) return {1, "waitpid", wait_error, false};
  StatusReport report = describe_wait_status(options.command[0], status);
  if (!report.line.empty()) router.emit(report.line, TO_LOG | TO_CONSOLE);
  return {report.exit_status};
}

Outcome copy_stdin(Router& router, const Options& options) {
  int error = copy_until_idle([&] { return pump_chunk(router, 0, options.skip_sections); },
                              [] {
                                // Interrupted or not, the read that follows tells.
                                pollfd input = {0, POLLIN, 0};
                                poll(&input, 1, -1);
                              });
  if (error != 0) return {1, "read", error, true};
  return {0};
}

SaveRole save_later(Router& router, const Options& options, int* error) {
  pid_t pid = fork();
  if (pid < 0) {
    *error = errno;
    return SaveRole::kForkFailed;
  }
  if (pid > 0) return SaveRole::kForeground;

  setsid();
  int null_fd = open("/dev/null", O_RDWR);
  if (null_fd >= 0) {
    for (int fd = 0; fd <= 2; ++fd) dup2(null_fd, fd);
    if (null_fd > 2) close(null_fd);
  }
  close_inherited_descriptors();
  LogOpen log;
  do {
    log = open_log(options);
    sleep(1);
  } while (log.fd < 0 && log.refusal == nullptr);
  int log_fd = log.fd;
  if (log_fd < 0) {
    // Refused: there is nobody left to tell, and nothing is written there.
    router.held().clear();
    return SaveRole::kSaver;
  }
  router.set_log_fd(log_fd);
  // Written as any log text: after a failed write the rest is not tried.
  router.held().for_each_block([&router](std::string_view block) {
    router.emit(block, TO_LOG);
    return !router.log_failed();
  });
  router.held().clear();
  return SaveRole::kSaver;
}

}  // namespace jotrun
