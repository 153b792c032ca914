// SPDX-License-Identifier: GPL-2.0-or-later
// Test support shared by every program's tests: run a built program (or any
// command) with chosen arguments, argv[0], standard input and environment,
// and capture what it printed and how it ended.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tbtest {

/// What to run and how.
struct RunSpec {
  std::string program;               // path of the executable (or a name looked up with find_tool)
  std::vector<std::string> args;     // arguments after argv[0]
  std::optional<std::string> argv0;  // argv[0]; defaults to `program`
  std::string input;                 // bytes written to standard input (then closed)
  std::optional<std::string> stdin_path;   // open this file as standard input instead
  std::optional<std::string> stdout_path;  // send standard output to this file (e.g. /dev/full)
  bool stdout_reader_gone = false;  // standard output is a pipe whose reader has already gone
  std::vector<int> closed_fds;      // standard descriptors (0-2) the program starts without
  bool ignore_sigpipe = false;      // the program starts with SIGPIPE ignored (else default)
  std::optional<std::vector<std::string>> env;  // whole environment; inherited when unset
  std::vector<std::string> extra_env;  // NAME=VALUE added to (or replacing in) the environment
  std::vector<int> keep_fds;           // descriptors the child inherits under the same number
  std::optional<std::string> cwd;      // working directory of the child
  int timeout_seconds = 120;           // killed with SIGKILL after this long
  std::vector<std::pair<int, rlim_t>> limits;  // resource limits (soft and hard) set in the child
  std::optional<std::string> cgroup;  // cgroup directory the child moves into before it starts
  std::optional<uid_t> user;          // run as this user (and group of the same number)
};

/// How it ended and what it printed.
struct RunResult {
  std::string out;         // standard output (empty when stdout_path or stdout_reader_gone is set)
  std::string err;         // standard error
  int status = -1;         // exit status, or -1 when killed by a signal
  int signal = 0;          // terminating signal, or 0
  bool timed_out = false;  // killed because timeout_seconds passed
};

/// Runs the program and waits for it. Never throws; a program that cannot be
/// started shows up as status 127 with the reason on `err`.
RunResult run(const RunSpec& job);

/// Convenience: runs `program` with `args` and standard input `input`.
RunResult run(const std::string& program, const std::vector<std::string>& args,
              const std::string& input = "");

/// Runs a /bin/sh command line; standard output and error are captured.
/// The shell looks commands up in tool_search_path().
RunResult sh(const std::string& command, int timeout_seconds = 300);

/// The test process's PATH followed by the system tool directories
/// (/usr/local/sbin, /usr/sbin, /sbin) it lacks: mke2fs, debugfs, losetup or
/// ip live there, and an ordinary user's PATH, or a package build's, often
/// leaves them out.
std::string tool_search_path();

/// The path of the program `name` as found in tool_search_path(); `name`
/// itself when it holds a slash or is found nowhere.
std::string find_tool(const std::string& name);

/// Path of a program built into build/bin.
std::string bin(const std::string& name);

/// Copies the built program `name` into `dir` and returns the copy's path:
/// the build tree may lie where an ordinary user cannot reach it (below
/// /root, say), the copy lies where the test lets that user in. Empty on
/// failure.
std::string program_copy(const std::string& name, const std::string& dir);

/// Path below the source tree.
std::string source_path(const std::string& relative);

/// True when the test process runs as root (uid 0).
bool is_root();

/// True when this test binary runs under a user-mode emulator (started
/// by binfmt_misc or by hand) instead of natively: the kernel's
/// executable of the process is then the emulator, built for another
/// machine than the binary being run. Such a process cannot reach kernel
/// features the emulator does not translate (netfilter netlink, tun ioctls,
/// seccomp, mounts, FS_IOC_GETFSMAP, child subreapers) and runs every thread
/// of the emulator under its limits.
bool under_emulation();

/// A fresh directory below $TMPDIR (or /tmp), removed with its contents
/// when the object goes out of scope.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  /// path() + "/" + name
  std::string file(const std::string& name) const;

 private:
  std::string path_;
};

/// Writes `data` to `path` (created or truncated, mode 0644). False on failure.
bool write_file(const std::string& path, const std::string& data);

/// Reads the whole of `path`; std::nullopt when it cannot be read.
std::optional<std::string> read_file(const std::string& path);

/// Single-quotes `s` for /bin/sh.
std::string shell_quote(const std::string& s);

}  // namespace tbtest

/// Skips the current test when it runs under a user-mode emulator; `why`
/// names the kernel feature or process property the emulator cannot give it.
#define TBTEST_SKIP_UNDER_EMULATION(why)                                                      \
  do {                                                                                        \
    if (::tbtest::under_emulation()) GTEST_SKIP() << "under a user-mode emulator: " << (why); \
  } while (0)

/// Skips the current test unless it runs as root.
#define TBTEST_REQUIRE_ROOT()                                                 \
  do {                                                                        \
    if (!::tbtest::is_root()) GTEST_SKIP() << "needs root (CI runs as root)"; \
  } while (0)
