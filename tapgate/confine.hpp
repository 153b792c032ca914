// SPDX-License-Identifier: GPL-2.0-or-later
// tapgate's system-call filter: once the command line is read, the process
// may make only the calls its own steps need, and dies on any other.
#pragma once

namespace tapgate {

/// Sets no-new-privileges and installs a seccomp filter that allows only
/// the system calls tapgate makes after reading its command line (some of
/// them only with the arguments it uses) and kills the whole process on any
/// other call, and on any call made through another system-call ABI than
/// the program's own. Irreversible, and inherited by any child. Returns 0,
/// or a negative errno value when the filter could not be installed (the
/// process is then unchanged, apart from no-new-privileges).
int confine_system_calls();

}  // namespace tapgate
