// SPDX-License-Identifier: GPL-2.0-or-later
// tapgate's system-call filter: once the command line is read, the process
// may make only the calls its own steps need, and dies on any other.
#pragma once

#include <seccomp.h>

#include <cstdint>

namespace tapgate {

/// Builds, without loading it, the filter for `arch` (an SCMP_ARCH_* value):
/// it allows only the system calls tapgate and the C library make on that
/// architecture after the command line is read (some of them only with the
/// arguments they use there), and kills the whole process on any other
/// call, and on any call made through another system-call ABI than `arch`.
/// On success stores it in `*filter` (release it with seccomp_release) and
/// returns 0; returns -EOPNOTSUPP for an architecture without a list, or
/// another negative errno value when libseccomp fails.
int make_filter(std::uint32_t arch, scmp_filter_ctx* filter);

/// Sets no-new-privileges and loads make_filter's filter for the program's
/// own architecture. Irreversible, and inherited by any child. Returns 0,
/// or a negative errno value when the filter could not be installed (the
/// process is then unchanged, apart from no-new-privileges).
int confine_system_calls();

}  // namespace tapgate
