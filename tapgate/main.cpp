// SPDX-License-Identifier: GPL-2.0-or-later
// tapgate: hands a virtual-machine monitor running as an ordinary user a tap
// device attached to a bridge that /etc/virtra/bridge.conf allows.
#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>

#include <cstdio>

#include "acl.hpp"
#include "confine.hpp"
#include "gate.hpp"
#include "options.hpp"
#include "std_descriptors.hpp"

namespace {

using namespace tapgate;

// Everything after the privilege step; every message goes to `diag`.
int run(int argc, char** argv, FILE* diag) {
  Options options;
  if (!parse_options(argc, argv, &options)) {
    fputs(kUsage, diag);
    return kExitFailure;
  }
  // From here on only the calls of the steps below are possible.
  if (int rc = confine_system_calls(); rc != 0) {
    fprintf(diag, "failed to install system-call filter: %s\n", strerror(-rc));
    return kExitFailure;
  }
  // The rules see the whole name but the kernel only its first 15
  // characters: a longer name could reach a bridge the rules deny.
  if (strlen(options.bridge) > static_cast<size_t>(kIfNameMax)) {
    fprintf(diag, "bridge name `%s' is longer than %d characters\n", options.bridge, kIfNameMax);
    return kExitFailure;
  }
  if (!is_connected_unix_socket(options.socket_fd)) {
    fprintf(diag, "fd %d is not a connected unix-domain socket\n", options.socket_fd);
    return kExitFailure;
  }
  // The rules are matched against the device's own name: a text that the
  // kernel resolves to a device of another name (an alternative name, or
  // anything after a ":") would slip past a deny.
  Bridge bridge;
  if (resolve_bridge(options.bridge, &bridge) != 0) {
    fprintf(diag, "failed to look up bridge `%s': %s\n", options.bridge, strerror(errno));
    return kExitFailure;
  }
  bool own_name = bridge.index == 0 || strcmp(bridge.name, options.bridge) == 0;

  AclEntryList acl;
  acl_list_init(&acl);
  int status = kExitFailure;
  int read = read_acl_file(kAclPath, &acl, diag);
  if (read == kAclUnreadable) {
    // The reader has named the file and the reason.
  } else if (read != 0) {
    fprintf(diag, "failed to parse default acl file `%s'\n", kAclPath);
  } else if (!own_name || acl.first == nullptr || !acl_allows(&acl, options.bridge)) {
    fputs("access denied by acl file\n", diag);
  } else {
    status = set_up_and_hand_off(options, bridge, diag);
  }
  acl_list_free(&acl);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  if (!toolbox::open_standard_fds()) return kExitFailure;
  // A starter that went away (or a --fd= naming a socket that is not
  // connected) must end in the hand-off failure message and status 1, not
  // in a silent death by SIGPIPE.
  signal(SIGPIPE, SIG_IGN);
  bool narrowed = narrow_privileges() == 0;
  // Standard error belongs to the starter, which may never read it: a write
  // there can block for as long as it likes. So messages are held in memory
  // and written only at the end, with every capability gone and the device
  // closed. Without memory even for that, the capabilities go at once (the
  // device steps then fail) and messages are written as they come.
  char* held = nullptr;
  size_t held_size = 0;
  FILE* diag = open_memstream(&held, &held_size);
  if (diag == nullptr) {
    if (drop_capabilities() != 0) return kExitFailure;
    diag = stderr;
  }
  int status = kExitFailure;
  if (narrowed) {
    status = run(argc, argv, diag);
  } else {
    fputs("failed to drop privileges\n", diag);
  }
  bool dropped = drop_capabilities() == 0;
  if (diag != stderr) {
    fclose(diag);
    // Unable to give up a capability, it stays silent rather than wait.
    if (dropped) fwrite(held, 1, held_size, stderr);
    free(held);
  }
  return status;
}
