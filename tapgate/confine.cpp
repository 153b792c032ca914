// SPDX-License-Identifier: GPL-2.0-or-later
// The seccomp filter of tapgate, built with libseccomp. The list names the
// calls of the steps that follow the command line, including the ones the C
// library makes on their behalf (fopen is openat, fstat is newfstatat,
// malloc is brk and mmap, exit is exit_group, if_nametoindex is a socket
// and an ioctl).
#include "confine.hpp"

#include <errno.h>
#include <linux/if_tun.h>
#include <linux/sockios.h>
#include <seccomp.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>

#include <cstdint>

#ifndef TAPGATE_SANITIZED
#define TAPGATE_SANITIZED 0
#endif

namespace tapgate {
namespace {

// Built with the address and undefined-behaviour sanitizers, whose run-time
// makes calls of its own (at exit, for the leak check, and on a report).
constexpr bool kSanitized = TAPGATE_SANITIZED;

// Calls allowed with any arguments, and why tapgate makes each of them.
constexpr int kAllowed[] = {
    SCMP_SYS(read),         // the access-control files
    SCMP_SYS(openat),       // the access-control files and /dev/net/tun
    SCMP_SYS(close),        // every descriptor it opened
    SCMP_SYS(lseek),        // closing a rule file left part-read (a bad line)
    SCMP_SYS(fstat),        // the --fd= socket, the identity of each rule file,
    SCMP_SYS(newfstatat),   // and stdio's buffer size
    SCMP_SYS(write),        // messages on standard error
    SCMP_SYS(socket),       // the control socket, and the C library's for name look-ups
    SCMP_SYS(getsockopt),   // is --fd= a unix-domain socket
    SCMP_SYS(getpeername),  // is it connected
    SCMP_SYS(sendmsg),      // the hand-off
    SCMP_SYS(capset),       // CAP_NET_ADMIN made effective, then every capability dropped
    SCMP_SYS(brk),          // memory: the rule list, the held messages, stdio buffers
    SCMP_SYS(munmap),      SCMP_SYS(mremap),
    SCMP_SYS(exit_group),  // the end of the run
};

// ioctl requests: the device steps, and the C library's if_nametoindex and
// if_indextoname. Nothing else: no request may rename a device, make the tap
// persistent or give it an owner.
constexpr std::uint64_t kIoctls[] = {
    TUNGETFEATURES, TUNSETIFF,     SIOCGIFINDEX, SIOCGIFNAME,  SIOCGIFMTU,   SIOCSIFMTU,
    SIOCGIFHWADDR,  SIOCSIFHWADDR, SIOCBRADDIF,  SIOCGIFFLAGS, SIOCSIFFLAGS,
};

// What the sanitizer run-time needs beyond that, never in an installed
// build. The leak check at exit stops the process from a helper task that
// lists the threads (open, getdents) and attaches to them (clone, ptrace,
// wait4, prctl, signal set-up); a report reads /proc/self/maps, looks at
// the libraries' names (readlink) and asks whether standard error is a
// terminal (ioctl TCGETS, below).
constexpr int kSanitizerAllowed[] = {
    SCMP_SYS(open),         SCMP_SYS(getdents),       SCMP_SYS(fcntl),       SCMP_SYS(readlink),
    SCMP_SYS(mprotect),     SCMP_SYS(clone),          SCMP_SYS(ptrace),      SCMP_SYS(wait4),
    SCMP_SYS(prctl),        SCMP_SYS(getpid),         SCMP_SYS(getppid),     SCMP_SYS(gettid),
    SCMP_SYS(rt_sigaction), SCMP_SYS(rt_sigprocmask), SCMP_SYS(sigaltstack), SCMP_SYS(futex),
    SCMP_SYS(sched_yield),  SCMP_SYS(exit),
};

// Allows ioctl with one request only. (Spelled out: the library's macro
// leaves the second datum to be zeroed, which clang warns about.)
int allow_ioctl(scmp_filter_ctx filter, std::uint64_t request) {
  scmp_arg_cmp is_request = {1, SCMP_CMP_EQ, request, 0};
  return seccomp_rule_add(filter, SCMP_ACT_ALLOW, SCMP_SYS(ioctl), 1, is_request);
}

int add_rules(scmp_filter_ctx filter) {
  for (int call : kAllowed) {
    if (int rc = seccomp_rule_add(filter, SCMP_ACT_ALLOW, call, 0); rc != 0) return rc;
  }
  for (std::uint64_t request : kIoctls) {
    if (int rc = allow_ioctl(filter, request); rc != 0) return rc;
  }
  // Memory, but never executable memory.
  scmp_arg_cmp not_executable = {2, SCMP_CMP_MASKED_EQ, PROT_EXEC, 0};
  if (int rc = seccomp_rule_add(filter, SCMP_ACT_ALLOW, SCMP_SYS(mmap), 1, not_executable);
      rc != 0) {
    return rc;
  }
  if constexpr (kSanitized) {
    for (int call : kSanitizerAllowed) {
      if (int rc = seccomp_rule_add(filter, SCMP_ACT_ALLOW, call, 0); rc != 0) return rc;
    }
    return allow_ioctl(filter, TCGETS);
  }
  return 0;
}

}  // namespace

int confine_system_calls() {
  // Also what the kernel asks of an unprivileged process that installs a
  // filter: no later execve can gain privileges.
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return -errno;
  scmp_filter_ctx filter = seccomp_init(SCMP_ACT_KILL_PROCESS);
  if (filter == nullptr) return -ENOMEM;
  // A call through another ABI (32-bit int 0x80, x32) has other numbers:
  // the filter checks the architecture first and kills on a mismatch.
  int rc = seccomp_attr_set(filter, SCMP_FLTATR_ACT_BADARCH, SCMP_ACT_KILL_PROCESS);
  if (rc == 0) rc = add_rules(filter);
  if (rc == 0) rc = seccomp_load(filter);
  seccomp_release(filter);
  return rc;
}

}  // namespace tapgate
