// SPDX-License-Identifier: GPL-2.0-or-later
// The seccomp filter of tapgate, built with libseccomp. The lists name the
// calls of the steps that follow the command line, including the ones the C
// library makes on their behalf (fopen is openat, fstat a stat call, malloc
// is brk and a mapping, exit is exit_group, if_nametoindex is a socket and
// an ioctl). Which calls those are depends on the architecture, so each
// entry says where it is allowed.
#include "confine.hpp"

#include <errno.h>
#include <linux/if_tun.h>
#include <linux/sockios.h>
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

// Sets of architectures, one bit each.
using ArchSet = unsigned;
constexpr ArchSet kAmd64 = 1u << 0;
constexpr ArchSet kI386 = 1u << 1;
constexpr ArchSet kArm64 = 1u << 2;  // and riscv64: the same generic call table
constexpr ArchSet kS390x = 1u << 3;
constexpr ArchSet kArm = 1u << 4;  // armhf and armel
constexpr ArchSet kPpc64el = 1u << 5;
constexpr ArchSet kMips64el = 1u << 6;
constexpr ArchSet k32Bit = kI386 | kArm;
constexpr ArchSet k64Bit = kAmd64 | kArm64 | kS390x | kPpc64el | kMips64el;
constexpr ArchSet kEvery = k32Bit | k64Bit;

struct Arch {
  std::uint32_t token;  // SCMP_ARCH_*
  ArchSet set;
};
constexpr Arch kArches[] = {
    {SCMP_ARCH_X86_64, kAmd64},    {SCMP_ARCH_X86, kI386},          {SCMP_ARCH_AARCH64, kArm64},
    {SCMP_ARCH_RISCV64, kArm64},   {SCMP_ARCH_S390X, kS390x},       {SCMP_ARCH_ARM, kArm},
    {SCMP_ARCH_PPC64LE, kPpc64el}, {SCMP_ARCH_MIPSEL64, kMips64el},
};

struct Call {
  const char* name;
  ArchSet arches;  // where the C library makes it
};

// Calls allowed with any arguments, and why tapgate makes each of them.
// Socket calls: where the kernel also offers them through the multiplexer
// socketcall (i386, s390x), libseccomp allows that form as well, for the
// same call only.
constexpr Call kAllowed[] = {
    {"read", kEvery},    // the access-control files
    {"openat", kEvery},  // the access-control files and /dev/net/tun
    {"close", kEvery},   // every descriptor it opened
    // Closing a rule file left part-read (a bad line): stdio gives back
    // what it had read ahead.
    {"lseek", k64Bit},
    {"_llseek", k32Bit},
    // fstat, for the --fd= socket, the identity of each rule file and
    // stdio's buffer size. On 64-bit ABIs the C library asks newfstatat
    // with an empty path (some releases fstat itself). Where the kernel's
    // own stat record has 32-bit times (32-bit ABIs, mips64) it asks statx,
    // and falls back to the older call on a kernel without statx.
    {"newfstatat", k64Bit},
    {"fstat", k64Bit},
    {"statx", k32Bit | kMips64el},
    {"fstatat64", k32Bit},
    {"write", kEvery},        // messages on standard error
    {"socket", kEvery},       // the control socket, and the C library's for name look-ups
    {"getsockopt", kEvery},   // is --fd= a unix-domain socket
    {"getpeername", kEvery},  // is it connected
    {"sendmsg", kEvery},      // the hand-off
    {"capset", kEvery},       // CAP_NET_ADMIN made effective, then every capability dropped
    {"brk", kEvery},          // memory: the rule list, the held messages, stdio buffers
    {"munmap", kEvery},
    {"mremap", kEvery},
    // s390x's mmap takes its six arguments through one pointer, so its
    // protection cannot be looked at.
    {"mmap", kS390x},
    {"exit_group", kEvery},  // the end of the run
};

// Memory mappings whose protection (the third argument) is in a register:
// allowed, but never executable. The 32-bit ABIs map with mmap2; their old
// mmap takes a pointer, and the C library does not use it.
constexpr Call kMappings[] = {
    {"mmap", kAmd64 | kArm64 | kPpc64el | kMips64el},
    {"mmap2", k32Bit},
};

// ioctl requests: the device steps, and the C library's if_nametoindex and
// if_indextoname. Nothing else: no request may rename a device, make the tap
// persistent or give it an owner. The request is in a register everywhere.
constexpr std::uint64_t kIoctls[] = {
    TUNGETFEATURES, TUNSETIFF,     SIOCGIFINDEX, SIOCGIFNAME,  SIOCGIFMTU,   SIOCSIFMTU,
    SIOCGIFHWADDR,  SIOCSIFHWADDR, SIOCBRADDIF,  SIOCGIFFLAGS, SIOCSIFFLAGS,
};

// What the sanitizer run-time needs beyond that, never in an installed
// build; names missing on an architecture are passed over. The leak check
// at exit stops the process from a helper task that lists the threads
// (open, getdents) and attaches to them (clone, ptrace, wait4, prctl,
// signal set-up); a report reads /proc/self/maps, looks at the libraries'
// names (readlink) and asks whether standard error is a terminal (ioctl
// TCGETS, below); its allocator gives back the pages of large blocks
// (madvise).
constexpr const char* kSanitizerAllowed[] = {
    "open",       "getdents",    "getdents64", "fcntl",        "fcntl64",        "readlink",
    "readlinkat", "mprotect",    "clone",      "ptrace",       "wait4",          "prctl",
    "getpid",     "getppid",     "gettid",     "rt_sigaction", "rt_sigprocmask", "sigaltstack",
    "futex",      "sched_yield", "exit",       "madvise",
};

// The call named `name` with `count` conditions. libseccomp takes calls by
// the numbers of the program's own architecture, and a call that has none
// there by a pseudo number that it resolves for the filter's architecture;
// a call missing there adds no rule.
int allow(scmp_filter_ctx filter, const char* name, unsigned count = 0,
          const scmp_arg_cmp* conditions = nullptr) {
  int call = seccomp_syscall_resolve_name(name);
  if (call == __NR_SCMP_ERROR) return -EINVAL;
  return seccomp_rule_add_array(filter, SCMP_ACT_ALLOW, call, count, conditions);
}

// Allows ioctl with one request only. (Spelled out: the library's macro
// leaves the second datum to be zeroed, which clang warns about.)
int allow_ioctl(scmp_filter_ctx filter, std::uint64_t request) {
  scmp_arg_cmp is_request = {1, SCMP_CMP_EQ, request, 0};
  return allow(filter, "ioctl", 1, &is_request);
}

int add_rules(scmp_filter_ctx filter, ArchSet arch) {
  for (const Call& call : kAllowed) {
    if (!(call.arches & arch)) continue;
    if (int rc = allow(filter, call.name); rc != 0) return rc;
  }
  scmp_arg_cmp not_executable = {2, SCMP_CMP_MASKED_EQ, PROT_EXEC, 0};
  for (const Call& call : kMappings) {
    if (!(call.arches & arch)) continue;
    if (int rc = allow(filter, call.name, 1, &not_executable); rc != 0) return rc;
  }
  for (std::uint64_t request : kIoctls) {
    if (int rc = allow_ioctl(filter, request); rc != 0) return rc;
  }
  if constexpr (kSanitized) {
    for (const char* name : kSanitizerAllowed) {
      if (int rc = allow(filter, name); rc != 0) return rc;
    }
    return allow_ioctl(filter, TCGETS);
  }
  return 0;
}

}  // namespace

int make_filter(std::uint32_t arch, scmp_filter_ctx* filter) {
  ArchSet set = 0;
  for (const Arch& known : kArches) {
    if (known.token == arch) set = known.set;
  }
  if (set == 0) return -EOPNOTSUPP;
  scmp_filter_ctx made = seccomp_init(SCMP_ACT_KILL_PROCESS);
  if (made == nullptr) return -ENOMEM;
  // The filter holds this architecture only. A call through another ABI
  // (32-bit int 0x80, x32) has other numbers: the filter checks the
  // architecture first and kills on a mismatch.
  // (Another one replaces the program's own first: libseccomp mixes no
  // byte orders in one filter.)
  int rc = 0;
  if (arch != seccomp_arch_native()) {
    rc = seccomp_arch_remove(made, SCMP_ARCH_NATIVE);
    if (rc == 0) rc = seccomp_arch_add(made, arch);
  }
  if (rc == 0) rc = seccomp_attr_set(made, SCMP_FLTATR_ACT_BADARCH, SCMP_ACT_KILL_PROCESS);
  if (rc == 0) rc = add_rules(made, set);
  if (rc != 0) {
    seccomp_release(made);
    return rc;
  }
  *filter = made;
  return 0;
}

int confine_system_calls() {
  // Also what the kernel asks of an unprivileged process that installs a
  // filter: no later execve can gain privileges.
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return -errno;
  scmp_filter_ctx filter = nullptr;
  int rc = make_filter(seccomp_arch_native(), &filter);
  if (rc != 0) return rc;
  rc = seccomp_load(filter);
  seccomp_release(filter);
  return rc;
}

}  // namespace tapgate
