// SPDX-License-Identifier: GPL-2.0-or-later
// Runs child processes for the tests: fork, redirect, exec, then collect
// standard output and error through pipes while feeding standard input.
#include "run.hpp"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

// The test process's environment, copied for the child when the job supplies none.
extern char** environ;

namespace tbtest {
namespace {

constexpr size_t kReadChunk = 65536;
// Where the system tools the tests run live, whatever PATH says.
constexpr const char* kToolDirs[] = {"/usr/local/sbin", "/usr/sbin", "/sbin"};

// Uses the monotonic clock so that a change of the wall clock cannot move the deadline; for
// example, 5 s and 250000000 ns give 5250.
long long now_ms() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

// Starts from job.env or the inherited environment, then lets each extra_env entry replace every
// entry of the same name.
std::vector<std::string> build_env(const RunSpec& job) {
  std::vector<std::string> env;
  if (job.env) {
    env = *job.env;
  } else {
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
  }
  for (const std::string& add : job.extra_env) {
    // Keeps the '=' in the prefix, so "PATH=/x" removes "PATH=..." but not "PATHEXT=...".
    std::string name = add.substr(0, add.find('=') + 1);
    std::erase_if(env, [&](const std::string& e) { return e.rfind(name, 0) == 0; });
    env.push_back(add);
  }
  return env;
}

// Moves `fd` out of the range [0, 2] and of the descriptors the child must
// keep, so that the dup2 calls below cannot clobber it.
int move_high(int fd) {
  // Takes the lowest free descriptor at or above 100, marked close-on-exec so the copy vanishes at
  // exec; if the duplication fails, the original is used.
  int high = fcntl(fd, F_DUPFD_CLOEXEC, 100);
  return high < 0 ? fd : high;
}

// Runs only in the forked child and never returns: any step that fails prints to descriptor 2 and
// exits with 127, the status run() reports for a program that cannot start.
[[noreturn]] void child_exec(const RunSpec& job, const std::string& program, int in_fd, int out_fd,
                             int err_fd, std::vector<char*>& argv, std::vector<char*>& envp) {
  in_fd = move_high(in_fd);
  out_fd = move_high(out_fd);
  err_fd = move_high(err_fd);
  // dup2 clears close-on-exec on 0, 1 and 2, so only these copies of the pipe ends survive the
  // exec.
  if (dup2(in_fd, 0) < 0 || dup2(out_fd, 1) < 0 || dup2(err_fd, 2) < 0) _exit(127);
  for (int fd : job.keep_fds) {
    int flags = fcntl(fd, F_GETFD);
    if (flags >= 0) fcntl(fd, F_SETFD, flags & ~FD_CLOEXEC);
  }
  if (job.cwd && chdir(job.cwd->c_str()) != 0) {
    dprintf(2, "tbtest: chdir %s: %s\n", job.cwd->c_str(), strerror(errno));
    _exit(127);
  }
  // Runs after the dup2 calls, so the program really starts without these standard descriptors.
  for (int fd : job.closed_fds) close(fd);
  if (job.cgroup) {
    // "0" stands for the writing process itself.
    int procs = open((*job.cgroup + "/cgroup.procs").c_str(), O_WRONLY | O_CLOEXEC);
    // Runs before the switch of user below, while the child still has the test process's
    // credentials.
    if (procs < 0 || write(procs, "0", 1) != 1) {
      dprintf(2, "tbtest: joining cgroup %s: %s\n", job.cgroup->c_str(), strerror(errno));
      _exit(127);
    }
    close(procs);
  }
  for (const auto& [resource, value] : job.limits) {
    // Soft and hard limits are both set to the value, so the program cannot raise the limit again.
    rlimit limit = {value, value};
    if (setrlimit(resource, &limit) != 0) {
      dprintf(2, "tbtest: setrlimit %d: %s\n", resource, strerror(errno));
      _exit(127);
    }
  }
  // Groups first: after setuid the right to change them is gone.
  if (job.user &&
      (setgroups(0, nullptr) != 0 || setgid(*job.user) != 0 || setuid(*job.user) != 0)) {
    dprintf(2, "tbtest: becoming user %u: %s\n", static_cast<unsigned>(*job.user), strerror(errno));
    _exit(127);
  }
  // Set explicitly because the child otherwise inherits whatever disposition the test process had
  // at fork; SIG_IGN survives exec.
  signal(SIGPIPE, job.ignore_sigpipe ? SIG_IGN : SIG_DFL);
  execvpe(program.c_str(), argv.data(), envp.data());
  dprintf(2, "tbtest: exec %s: %s\n", job.program.c_str(), strerror(errno));
  _exit(127);
}

}  // namespace

// argv and envp are built before the fork, so the child only points into these strings; they must
// not change until the child has exec'd. With argv0 "custom-name" and args {"-c", "x"}, argv is
// {"custom-name", "-c", "x", NULL}.
RunResult run(const RunSpec& job) {
  RunResult result;
  std::vector<std::string> arg_strings;
  arg_strings.push_back(job.argv0 ? *job.argv0 : job.program);
  arg_strings.insert(arg_strings.end(), job.args.begin(), job.args.end());
  std::vector<char*> argv;
  for (std::string& a : arg_strings) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_strings = build_env(job);
  std::vector<char*> envp;
  for (std::string& e : env_strings) envp.push_back(e.data());
  envp.push_back(nullptr);
  // Looked up before the fork: the child only execs.
  const std::string program = find_tool(job.program);

  // in_pipe starts at -1, so with stdin_path its write end stays -1 and nothing is fed.
  int in_pipe[2] = {-1, -1}, out_pipe[2], err_pipe[2];
  int in_fd, out_fd;
  if (job.stdin_path) {
    in_fd = open(job.stdin_path->c_str(), O_RDONLY | O_CLOEXEC);
  } else {
    if (pipe2(in_pipe, O_CLOEXEC) != 0) return result;
    in_fd = in_pipe[0];
  }
  // The output pipe exists even when output is redirected; the parent closes its write end, so the
  // read side sees end of file at once and out stays empty.
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) return result;
  // Set only when out_fd is not out_pipe[1], which is closed separately, so no descriptor is
  // closed twice.
  bool own_out_fd = job.stdout_path || job.stdout_reader_gone;
  if (job.stdout_path) {
    out_fd = open(job.stdout_path->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  } else if (job.stdout_reader_gone) {
    int gone[2];
    out_fd = pipe2(gone, O_CLOEXEC) == 0 ? gone[1] : -1;
    // The read end is closed before the fork, so the child's writes fail with EPIPE or raise
    // SIGPIPE.
    if (out_fd >= 0) close(gone[0]);
  } else {
    out_fd = out_pipe[1];
  }
  if (in_fd < 0 || out_fd < 0) {
    result.status = 127;
    result.err = "tbtest: cannot open a redirection: " + std::string(strerror(errno)) + "\n";
    return result;
  }

  pid_t pid = fork();
  if (pid == 0) child_exec(job, program, in_fd, out_fd, err_pipe[1], argv, envp);

  // The parent drops the child's ends; otherwise its own copies would keep the pipes open and the
  // reads would never see end of file.
  close(in_fd);
  if (own_out_fd) close(out_fd);
  close(out_pipe[1]);
  close(err_pipe[1]);
  int write_fd = in_pipe[1];
  // A non-blocking write takes only what the pipe holds, so the loop keeps draining output
  // meanwhile; a blocking write of 300000 bytes could wait on a child that is itself blocked
  // writing its output.
  if (write_fd >= 0) fcntl(write_fd, F_SETFL, O_NONBLOCK);
  size_t written = 0;
  if (write_fd >= 0 && job.input.empty()) {
    close(write_fd);
    write_fd = -1;
  }
  int read_fds[2] = {out_pipe[0], err_pipe[0]};
  std::string* sinks[2] = {&result.out, &result.err};
  long long deadline = now_ms() + job.timeout_seconds * 1000LL;
  std::vector<char> buffer(kReadChunk);
  char* buf = buffer.data();
  // A child that exits without reading its input makes the write fail with EPIPE instead of
  // killing the test process; the old disposition is restored after the loop.
  void (*old_pipe)(int) = signal(SIGPIPE, SIG_IGN);

  // Ends once both outputs reach end of file or the deadline passes; unwritten input alone does
  // not keep the loop running.
  while (read_fds[0] >= 0 || read_fds[1] >= 0) {
    pollfd fds[3];
    int n = 0;
    for (int i = 0; i < 2; ++i) fds[n++] = {read_fds[i], POLLIN, 0};
    // Always three entries so the input sits at fds[2]; poll ignores it while write_fd is -1.
    fds[n++] = {write_fd, POLLOUT, 0};
    long long left = deadline - now_ms();
    if (left <= 0) {
      // Killed processes are still reaped by the waitpid below, which then reports SIGKILL.
      kill(pid, SIGKILL);
      result.timed_out = true;
      break;
    }
    // An EINTR falls through with no revents set and the loop simply polls again.
    if (poll(fds, n, static_cast<int>(left)) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      if (read_fds[i] < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t got = read(read_fds[i], buf, kReadChunk);
      if (got > 0) {
        sinks[i]->append(buf, got);
      } else if (got == 0 || errno != EINTR) {
        close(read_fds[i]);
        read_fds[i] = -1;
      }
    }
    if (write_fd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
      // Partial writes advance `written`, so large input goes over in several rounds.
      ssize_t put = write(write_fd, job.input.data() + written, job.input.size() - written);
      if (put > 0) written += put;
      // EPIPE from a child that stopped reading ends the feeding, as does finishing the input.
      if ((put < 0 && errno != EAGAIN && errno != EINTR) || written == job.input.size()) {
        close(write_fd);
        write_fd = -1;
      }
    }
  }
  for (int fd : read_fds)
    if (fd >= 0) close(fd);
  if (write_fd >= 0) close(write_fd);
  signal(SIGPIPE, old_pipe);

  int status = 0;
  // Retries on EINTR so the child is always reaped.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child killed by a signal leaves status at its default of -1.
  if (WIFEXITED(status)) {
    result.status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  return result;
}

RunResult run(const std::string& program, const std::vector<std::string>& args,
              const std::string& input) {
  RunSpec job;
  job.program = program;
  job.args = args;
  job.input = input;
  return run(job);
}

RunResult sh(const std::string& command, int timeout_seconds) {
  RunSpec job;
  job.program = "/bin/sh";
  job.args = {"-c", command};
  job.timeout_seconds = timeout_seconds;
  // Gives the shell the same search path that find_tool uses, so commands in the sbin directories
  // are found.
  job.extra_env = {"PATH=" + tool_search_path()};
  return run(job);
}

std::string tool_search_path() {
  const char* env = getenv("PATH");
  std::string path = env != nullptr ? env : "/usr/bin:/bin";
  for (const char* dir : kToolDirs) {
    std::string padded = ":" + path + ":";
    // The colon padding makes only whole entries match: "/usr/sbin" is not found inside
    // "/usr/sbin2". The padded text is rebuilt each time, so a directory added earlier counts.
    // "/usr/bin:/bin" becomes "/usr/bin:/bin:/usr/local/sbin:/usr/sbin:/sbin".
    if (padded.find(":" + std::string(dir) + ":") != std::string::npos) continue;
    if (!path.empty()) path += ":";
    path += dir;
  }
  return path;
}

std::string find_tool(const std::string& name) {
  // A name with a slash, such as "./debugfs", is used as given.
  if (name.empty() || name.find('/') != std::string::npos) return name;
  const std::string path = tool_search_path();
  size_t pos = 0;
  // Using <= lets a trailing colon yield a last, empty entry, so "a:" searches "a" and then ".".
  while (pos <= path.size()) {
    size_t end = path.find(':', pos);
    if (end == std::string::npos) end = path.size();
    // An empty entry means the working directory, as for the shell.
    std::string dir = end > pos ? path.substr(pos, end - pos) : ".";
    std::string candidate = dir + "/" + name;
    struct stat st;
    if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        access(candidate.c_str(), X_OK) == 0)
      return candidate;
    pos = end + 1;
  }
  // Unfound names go to execvpe unchanged, which searches on its own.
  return name;
}

std::string bin(const std::string& name) { return std::string(TOOLBOX_BIN_DIR) + "/" + name; }

std::string program_copy(const std::string& name, const std::string& dir) {
  std::string copy = dir + "/" + name;
  std::error_code error;
  std::filesystem::copy_file(bin(name), copy, std::filesystem::copy_options::overwrite_existing,
                             error);
  // The copy is made runnable by every user; any failure gives an empty path.
  if (error || chmod(copy.c_str(), 0755) != 0) return "";
  return copy;
}

std::string source_path(const std::string& relative) {
  return std::string(TOOLBOX_SOURCE_DIR) + "/" + relative;
}

bool is_root() { return geteuid() == 0; }

namespace {

// e_machine of the ELF file open on `fd`, or -1.
int elf_machine(int fd) {
  // Twenty bytes cover e_ident (16), e_type (2) and e_machine (2).
  unsigned char header[20];
  if (fd < 0) return -1;
  const ssize_t got = pread(fd, header, sizeof header, 0);
  // Takes ownership of `fd` and closes it on every path past the negative check.
  close(fd);
  if (got != static_cast<ssize_t>(sizeof header) || memcmp(header, "\177ELF", 4) != 0) return -1;
  // e_machine is a half-word at offset 18, in the byte order of byte 5.
  return header[5] == 2 ? header[18] << 8 | header[19] : header[19] << 8 | header[18];
}

}  // namespace

bool under_emulation() {
  // Computed once per process; later calls return the cached answer.
  static const bool emulated = [] {
    // An emulator answers for "/proc/self/exe" with the program it runs, but
    // passes a path relative to an open /proc through to the kernel, which
    // names the emulator itself.
    const int guest = elf_machine(open("/proc/self/exe", O_RDONLY | O_CLOEXEC));
    const int proc = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (proc < 0) return false;
    const int host = elf_machine(openat(proc, "self/exe", O_RDONLY | O_CLOEXEC));
    close(proc);
    // Both reads must yield an ELF machine; if either fails, the answer is native.
    return guest != -1 && host != -1 && guest != host;
  }();
  return emulated;
}

TempDir::TempDir() {
  const char* base = getenv("TMPDIR");
  // An empty TMPDIR counts as unset.
  std::string templ = std::string(base && *base ? base : "/tmp") + "/tbtest.XXXXXX";
  if (mkdtemp(templ.data()) == nullptr) {
    perror("tbtest: mkdtemp");
    // Aborts, since no test can run without its directory.
    abort();
  }
  path_ = templ;
}

TempDir::~TempDir() {
  // Make everything removable first: tests create unreadable directories.
  sh("chmod -R u+rwx " + shell_quote(path_) + " 2>/dev/null; rm -rf " + shell_quote(path_));
}

std::string TempDir::file(const std::string& name) const { return path_ + "/" + name; }

bool write_file(const std::string& path, const std::string& data) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = fwrite(data.data(), 1, data.size(), f) == data.size();
  // fclose is checked because buffered data is only written there.
  return fclose(f) == 0 && ok;
}

std::optional<std::string> read_file(const std::string& path) {
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return std::nullopt;
  std::string data;
  // A 64 KiB buffer on the stack, read in chunks until fread returns 0; ferror then tells an error
  // from end of file.
  char buf[kReadChunk];
  size_t got;
  while ((got = fread(buf, 1, sizeof buf, f)) > 0) data.append(buf, got);
  bool ok = !ferror(f);
  fclose(f);
  if (!ok) return std::nullopt;
  return data;
}

std::string shell_quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) {
    // Each quote closes the quoting, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
    if (c == '\'')
      q += "'\\''";
    else
      q += c;
  }
  return q + "'";
}

}  // namespace tbtest
