// SPDX-License-Identifier: GPL-2.0-or-later
// The part of tapgate that talks to the kernel: narrowing privileges, the
// tap device and its bridge, and handing the descriptor to the starter.
#pragma once

#include <net/if.h>

#include <cstdio>

#include "options.hpp"

namespace tapgate {

/// Exit statuses of the program.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;

/// When started set-user-ID root by another user: switches to the real user
/// and group ids keeping only CAP_NET_ADMIN, in the permitted set only (not
/// effective), and an empty bounding set. set_up_and_hand_off makes it
/// effective just for the device steps and drops every capability before
/// the hand-off. Started by root, or without root, changes nothing.
/// Returns 0, or -1 on failure.
int narrow_privileges();

/// After a set-user-ID start: empties the effective, permitted and
/// inheritable sets for good, also when narrow_privileges failed part-way.
/// Called before the hand-off and before any message is written, since the
/// starter may then hold the process up for as long as it likes. Otherwise
/// changes nothing. Returns 0, or -1 on failure.
int drop_capabilities();

/// The bridge as the kernel knows it.
struct Bridge {
  char name[IFNAMSIZ];  // the device's own name; empty when no device answers
  unsigned int index;   // its interface index; 0 when no device answers
};

/// Asks the kernel which device `text` names. The kernel's look-up ignores
/// everything from a ":" on and also accepts alternative names, so the
/// answer may carry another name than `text`. Returns 0 (index 0 when no
/// device answers), or -1 with errno when the look-up itself failed.
int resolve_bridge(const char* text, Bridge* bridge);

/// True when `fd` is an open, connected unix-domain socket: the only kind
/// of socket that carries a descriptor (the others drop it silently).
bool is_connected_unix_socket(int fd);

/// Creates the tap device, gives it the MTU of `bridge`, a changed MAC
/// address, adds it to `bridge`, brings it up and sends its descriptor on
/// options.socket_fd. The kernel is only ever asked about the bridge by its
/// own name; with no device (index 0) the run fails at the MTU step naming
/// options.bridge. Closes the tap descriptor and the control socket before
/// returning. A failure writes one line to `diag`. Returns the exit status.
int set_up_and_hand_off(const Options& options, const Bridge& bridge, FILE* diag);

}  // namespace tapgate
