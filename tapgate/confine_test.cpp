// SPDX-License-Identifier: GPL-2.0-or-later
// The system-call filter, installed in a child process that then makes one
// call: the listed ones go through, anything else kills it.
#include "confine.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/if_tun.h>
#include <linux/sockios.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "run.hpp"

namespace tapgate {
namespace {

// How a child that installed the filter and then ran `call` ended: the
// signal that killed it, 0 when it exited normally, -1 when the filter
// could not be installed.
int signal_after_filter(void (*call)()) {
  pid_t pid = fork();
  if (pid == 0) {
    if (confine_system_calls() != 0) _exit(2);
    call();
    _exit(0);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  if (WIFSIGNALED(status)) return WTERMSIG(status);
  return WEXITSTATUS(status) == 0 ? 0 : -1;
}

TEST(SystemCallFilter, CallsOutsideTheListKillTheProcess) {
  TBTEST_SKIP_UNDER_EMULATION("seccomp filters are not passed on to the kernel");
  struct Case {
    std::string what;
    void (*call)();
    int signal;
  };
  std::vector<Case> cases = {
      {"close, on the list", [] { close(-1); }, 0},
      {"an allowed ioctl", [] { ioctl(-1, TUNSETIFF, nullptr); }, 0},
      {"execve", [] { execl("/bin/true", "true", nullptr); }, SIGSYS},
      {"chdir", [] { syscall(SYS_chdir, "/"); }, SIGSYS},
      {"setuid", [] { syscall(SYS_setuid, 0); }, SIGSYS},
  };
#if !TAPGATE_SANITIZED
  // The sanitizer run-time needs ioctl and mmap without conditions.
  cases.push_back({"ioctl TUNSETPERSIST", [] { ioctl(-1, TUNSETPERSIST, 1); }, SIGSYS});
  cases.push_back(
      {"executable memory",
       [] { mmap(nullptr, 4096, PROT_READ | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0); },
       SIGSYS});
#endif
#if defined(__x86_64__)
  // getpid through the x32 ABI: other numbers, not checked by the list.
  cases.push_back({"x32 getpid", [] { syscall(0x40000000 | SYS_getpid); }, SIGSYS});
#endif
  for (const Case& c : cases) {
    EXPECT_EQ(signal_after_filter(c.call), c.signal) << c.what;
  }
}

}  // namespace
}  // namespace tapgate
