// The part of tapgate that talks to the kernel: narrowing privileges, the
// tap device and its bridge, and handing the descriptor to the starter.
#pragma once

#include <cstdio>

#include "options.hpp"

namespace tapgate {

/// Exit statuses of the program.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;

/// Makes sure descriptors 0, 1 and 2 are open (on /dev/null when the starter
/// closed them), so that no file opened later can become standard error.
/// False when that is impossible.
bool keep_standard_fds_open();

/// When started set-user-ID root by another user: switches to the real user
/// and group ids keeping only CAP_NET_ADMIN (effective and permitted) and an
/// empty bounding set. Started by root, or without root, changes nothing.
/// Returns 0, or -1 on failure.
int narrow_privileges();

/// Creates the tap device, gives it the bridge's MTU and a changed MAC
/// address, adds it to the bridge, brings it up and sends its descriptor on
/// options.socket_fd. Closes the tap descriptor and the control socket
/// before returning. A failure writes one line to `diag`. Returns the exit
/// status.
int set_up_and_hand_off(const Options& options, FILE* diag);

}  // namespace tapgate
