// SPDX-License-Identifier: GPL-2.0-or-later
// The system-call filter, installed in a child process that then makes one
// call: the listed ones go through, anything else kills it.
#include "confine.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/if_tun.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "run.hpp"

namespace tapgate {
namespace {

// Keeps the compiler from leaving out an allocation that nothing reads.
void* volatile g_sink = nullptr;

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

// The filter for `arch` in libseccomp's readable form, "" when none is made.
std::string filter_text(std::uint32_t arch) {
  scmp_filter_ctx filter = nullptr;
  if (make_filter(arch, &filter) != 0) return "";
  std::string text;
  FILE* out = tmpfile();
  if (out != nullptr && seccomp_export_pfc(filter, fileno(out)) == 0) {
    rewind(out);
    char buffer[4096];
    for (size_t got; (got = fread(buffer, 1, sizeof buffer, out)) > 0;) text.append(buffer, got);
  }
  if (out != nullptr) fclose(out);
  seccomp_release(filter);
  return text;
}

// The rules of one call in filter_text: "" when the call is not allowed at
// all, "any" when it is allowed whatever its arguments, else the argument
// comparisons made, e.g. "$a2".
std::string rules_of(const std::string& text, const std::string& call) {
  size_t at = text.find("# filter for syscall \"" + call + "\" ");
  if (at == std::string::npos) return "";
  size_t end = text.find("# ", text.find('\n', at));
  std::string block = text.substr(at, end - at);
  std::string args;
  for (size_t arg = block.find("($a"); arg != std::string::npos; arg = block.find("($a", arg + 1)) {
    std::string name = block.substr(arg + 1, 3);
    if (args.find(name) == std::string::npos) args += (args.empty() ? "" : " ") + name;
  }
  return args.empty() ? "any" : args;
}

TEST(SystemCallFilter, MemoryIsCheckedWhereItsProtectionIsInARegister) {
  TBTEST_SKIP_UNDER_EMULATION("libseccomp makes no filter under the emulator");
  struct Case {
    std::string arch;
    std::uint32_t token;
    std::string mmap;  // rules of the call the C library maps memory with
    std::string mmap2;
  };
  for (const Case& c : std::vector<Case>{
           {"amd64", SCMP_ARCH_X86_64, "$a2", ""},
           {"arm64", SCMP_ARCH_AARCH64, "$a2", ""},
           {"riscv64", SCMP_ARCH_RISCV64, "$a2", ""},
           {"ppc64el", SCMP_ARCH_PPC64LE, "$a2", ""},
           {"mips64el", SCMP_ARCH_MIPSEL64, "$a2", ""},
           // Its mmap takes the arguments through one pointer.
           {"s390x", SCMP_ARCH_S390X, "any", ""},
           // The old mmap takes a pointer too; the C library uses mmap2.
           {"i386", SCMP_ARCH_X86, "", "$a2"},
           {"armhf", SCMP_ARCH_ARM, "", "$a2"},
       }) {
    std::string text = filter_text(c.token);
    ASSERT_NE(text, "") << c.arch;
    EXPECT_EQ(rules_of(text, "mmap"), c.mmap) << c.arch;
    EXPECT_EQ(rules_of(text, "mmap2"), c.mmap2) << c.arch;
    // The request of an ioctl is in a register everywhere.
    EXPECT_EQ(rules_of(text, "ioctl"), "$a1") << c.arch;
  }
  scmp_filter_ctx filter = nullptr;
  EXPECT_EQ(make_filter(SCMP_ARCH_PARISC, &filter), -EOPNOTSUPP);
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
      // What the C library does for tapgate, in the calls of this
      // architecture: fstat (a stat call), a stream read in part and closed,
      // a large block (a mapping) grown and freed, an interface look-up.
      {"fstat",
       [] {
         struct stat st;
         if (fstat(open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC), &st) != 0) _exit(1);
       },
       0},
      {"a stream read in part",
       [] {
         FILE* file = fopen("/proc/self/exe", "re");
         if (file == nullptr || fgetc(file) == EOF) _exit(1);
         fclose(file);
       },
       0},
      {"a large block, grown and freed",
       [] {
         g_sink = malloc(1 << 20);
         if (g_sink == nullptr) _exit(1);
         memset(g_sink, 1, 1 << 20);
         g_sink = realloc(g_sink, 8 << 20);
         if (g_sink == nullptr) _exit(1);
         free(g_sink);
       },
       0},
      {"if_nametoindex", [] { if_nametoindex("lo"); }, 0},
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
